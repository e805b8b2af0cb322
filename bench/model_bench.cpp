// Benchmarks of the host model: reading an attribute value through the value accessor
// against reading a plain member, in the same run.
#include "host/model/AttrContainer.h"
#include "host/model/AttrValues.h"
#include "host/model/Attribute.h"

#include <benchmark/benchmark.h>

namespace {

struct Plain {
    double value = 2.5;
};

void PlainMemberRead(benchmark::State& state)
{
    Plain plain;
    const Plain* p = &plain;
    for (auto _ : state) {
        benchmark::DoNotOptimize(p);
        double v = p->value;
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations());
}

void AttrDoubleValuePresent(benchmark::State& state)
{
    Kr_1_1::SmartPtr<Tz::Attr<double>> attr(new Tz::Attr<double>(1, 2.5));
    const Tz::Observer* p = attr.get();
    for (auto _ : state) {
        benchmark::DoNotOptimize(p);
        double v = Tz::attrDoubleValue(p);
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations());
}

// The way library code reads a record: field by index, then the attribute.
void AttrDoubleValueThroughFields(benchmark::State& state)
{
    Kr_1_1::SmartPtr<Tz::AttrContainer> record(new Tz::AttrContainer);
    Kr_1_1::SmartPtr<Tz::AttrContainer> field(new Tz::AttrContainer);
    field->set<double>(138, 2.5);
    record->setField(2, field);
    const Tz::AttrContainer* r = record.get();
    for (auto _ : state) {
        benchmark::DoNotOptimize(r);
        double v = Tz::attrDoubleValue(Tz::fieldAt(r->fieldAt(2), 138));
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(PlainMemberRead);
BENCHMARK(AttrDoubleValuePresent);
BENCHMARK(AttrDoubleValueThroughFields);

BENCHMARK_MAIN();
