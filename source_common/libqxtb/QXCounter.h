// A statistics counter that one thread counts and any thread reads.
//
// The counting thread adds and sets with relaxed ordering: a reader on another thread always
// sees a whole 64-bit value, never a torn one, but no order among several counters (a snapshot
// of a group of them need not agree with itself). Adding is a load and a store, not a
// read-modify-write: it costs no locked instruction in the data path, and it is only correct
// while one thread at a time counts. A second counting thread must take over through a
// happens-before edge (a join, a mutex, a release/acquire pair), never count concurrently.
//
// Copying a counter takes a snapshot of its value; a counter converts to and from a plain
// number, so that a struct of counters serves as both the live statistics and their copy.
#pragma once

#include <atomic>
#include <cstdint>

#include "libqxtb/QXFormatters.h"

namespace quarnix {

class QXCounter {
public:
    constexpr QXCounter() noexcept = default;
    // Implicit: a snapshot is compared with, and written as, a plain number.
    constexpr QXCounter(uint64_t value) noexcept
        : mValue(value)
    { }
    QXCounter(const QXCounter& other) noexcept
        : mValue(other.Value())
    { }
    QXCounter& operator=(const QXCounter& other) noexcept
    {
        Set(other.Value());
        return *this;
    }

    // Any thread.
    uint64_t Value() const noexcept { return mValue.load(std::memory_order_relaxed); }
    operator uint64_t() const noexcept { return Value(); }

    // The counting thread only.
    void Add(uint64_t n = 1) noexcept
    {
        mValue.store(mValue.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
    }
    void Set(uint64_t value) noexcept { mValue.store(value, std::memory_order_relaxed); }

private:
    static_assert(std::atomic<uint64_t>::is_always_lock_free, "a counter read on another thread must not lock");

    std::atomic<uint64_t> mValue{0};
};

// Formats as the number it holds.
template <>
struct QXArgFormatter<QXCounter> {
    static void SetFormatSpecDefaults(QXFormatSpec&) { }
    static int FormatArgument(const QXCounter& v, QXFormatterContext& ctx)
    {
        ctx.fmt.FmtInteger(v.Value(), ctx.fs);
        return 0;
    }
};

} // namespace quarnix
