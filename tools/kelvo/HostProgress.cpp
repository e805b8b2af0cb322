#include "kelvo/HostProgress.h"

namespace kelvo::cli {

void showProgressOn(Progress& progress, ProgressSink& sink)
{
    // The callbacks run under the progress object's own (recursive) lock, so reading the
    // other half back is consistent.
    progress.addFractionCallback([&progress, &sink](double fraction) {
        sink.update(fraction, progress.getText().toUtf8());
    });
    progress.addTextCallback([&progress, &sink](const Kr_1_1::String& text) {
        sink.update(progress.getProgress(), text.toUtf8());
    });
}

} // namespace kelvo::cli
