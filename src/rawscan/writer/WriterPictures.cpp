// Pictures of a recording: into the pictures folder of the scan's project-tree object, the
// reference picture as an entry of the storage, and the colour previews beside the scan.
#include "rawscan/writer/Scan2DataWriteInterf.h"

#include "core/Strings.h"
#include "scan/Scan2DataBase.h"

#include "host/base/File.h"
#include "host/model/AllocMain.h"
#include "host/model/ScanDataInterf.h"
#include "host/model/TreeObjects.h"
#include "host/platform/Paths.h"
#include "host/storage/ZipExtStream.h"

#include <cwctype>
#include <optional>

namespace Tz {

namespace {

using Kr_1_1::String;

// Stores pictures in three separate ways: as children of the scan's tree object, as one entry
// written into the open storage, and as preview files copied to a path derived from the
// recording's own. The first two report through return codes, while the preview copy returns
// nothing and only logs its failures. All three draw on the writer's state, above all fileInfo_
// and the lazily created ptSetObject_.
constexpr const char* PREVIEWS = "Tz::Scan2DataWriteInterf::copyColorPreviews";

// A target below the scan folder: no ".." component, no drive ("C:") and no UNC ("\\server")
// prefix, which the native form would turn into a path anywhere.
bool isSafeSubPath(const String& subPath)
{
    const std::wstring& s = subPath.wstr();
    if (s.size() >= 2 && std::iswalpha(s[0]) && s[1] == L':')
        return false;
    if (s.size() >= 2 && (s[0] == L'\\' || s[0] == L'/') && (s[1] == L'\\' || s[1] == L'/'))
        return false;
    return !hasParentComponent(s);
}

} // namespace

// Returns 27 without a tree object, 1 when the picture was added, and 0 for a null picture, a
// missing folder or a refused child. A null picture still sets up ptSetObject_ when a scan is
// present.
int Scan2DataWriteInterf::addPicture(Picture* picture)
{
    AllocMain hold(true);
    if (!ptSetObject_ && scan_) {
        // A container the scan already has is reused, so a second tree object is made only when
        // there is none.
        if (PtSetObject* container = scan_->getContainer()) {
            ptSetObject_ = Kr_1_1::SmartPtr<PtSetObject>(container);
        } else {
            Kr_1_1::SmartPtr<PtSetObject> object(new PtSetObject(0, nullptr));
            object->init(0, nullptr);
            if (!scanDataInterf_)
                scanDataInterf_ = Kr_1_1::SmartPtr<ScanDataInterf>(new ScanDataBlockInterf(scan_.get()));
            object->setPointSet(Kr_1_1::SmartPtr<PointSet>(scan_.get()));
            // Just fills a gap: a file name the object already carries is kept.
            if (object->getFileName().isEmpty() && !fileInfo_.stringPath.isEmpty())
                object->setFileName(fileInfo_.stringPath);
            // Assigned after the setup is finished; later calls find it set and skip this block.
            ptSetObject_ = object;
        }
    }
    if (!ptSetObject_)
        return 27;
    if (!picture)
        return 0;
    const Kr_1_1::SmartPtr<Object> folder = ptSetObject_->findPicturesFolder(true);
    const int result = folder && folder->addChild(Kr_1_1::SmartPtr<Object>(picture), Object::ADD_CHILD_48) ? 1 : 0;
    // The scanner's own camera (100) and type 4 keep their file with the recording.
    const int orientation = picture->getOrientationType();
    if (orientation == 100 || orientation == 4) {
        picture->setFileInfo(fileInfo_);
        picture->fileInfoChanged();
    }
    return result;
}

// Null bytes are accepted only with size 0, which writes an entry without content. Returns 0 on
// success, 27 for unusable input or a closed writer, 18 for a failed write, or the code from
// opening the stream.
int Scan2DataWriteInterf::addReferencePicture(const unsigned char* bytes, unsigned int size, const String& name)
{
    if (!isOpen() || (!bytes && size > 0))
        return 27;
    const unsigned savedFlags = openModeFlags_;
    openModeFlags_ = 2;  // the entry is opened with stream mode 0
    Stream stream;
    stream.hashed = false;
    const int result = openStreamInStorage(stream, name);
    // Restored before the result is examined, so the early return below also leaves the writer
    // with its former flags.
    openModeFlags_ = savedFlags;
    if (result != 0) {
        stream.out.reset();
        return result;
    }
    stream.out->write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    if (tracker_)
        tracker_->notifyActivity(static_cast<double>(size));
    stream.out->flush();
    // Taken after the flush and before finishStream, so a failed write is remembered separately
    // from a failure while finishing. An error in either one gives 18.
    const bool written = stream.out->good();
    finishStream(stream);
    const bool closed = !stream.out->bad();
    stream.out.reset();
    if (!written || !closed) {
        log(1, String(L"Reference picture not written: ") + name, __LINE__,
            "Tz::Scan2DataWriteInterf::addReferencePicture");
        return 18;
    }
    return 0;
}

void Scan2DataWriteInterf::copyColorPreviews(const String& source, const String& subPath)
{
    // Must come before the path is built, because subPath is simply appended to stringPath.
    if (!isSafeSubPath(subPath)) {
        log(1, String(L"Invalid color preview target: ") + subPath, __LINE__, PREVIEWS);
        return;
    }
    const String targetText(platform::fromOsPath(platform::toNativePath((fileInfo_.stringPath + subPath).view())));
    const std::optional<Kr_1_1::Directory> from = Kr_1_1::Directory::fromString(source);
    const std::optional<Kr_1_1::Directory> to = Kr_1_1::Directory::fromString(targetText);
    if (!from || !to) {
        log(1, String(L"Failed to copy color previews from ") + source + L" to " + targetText, __LINE__, PREVIEWS);
        return;
    }
    // A failed create is logged but does not stop the copy, which is still tried and logs its own
    // failure.
    if (!to->create())
        log(1, String(L"Failed to create directory: ") + to->getPath(), __LINE__, PREVIEWS);
    if (!from->copyContents(*to, false, true))
        log(1, String(L"Failed to copy color previews from ") + from->getPath() + L" to " + to->getPath(), __LINE__,
            PREVIEWS);
}

} // namespace Tz
