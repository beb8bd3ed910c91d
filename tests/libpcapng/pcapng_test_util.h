// Helpers shared by the pcap-ng tests: a builder for hand-made (and deliberately damaged)
// blocks, and a scratch directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib> // mkdtemp
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "libpcapng/PcapNgBlockBase.h"
#include "libqxtb/QXBufferBlock.h"
#include "libqxtb/QXBufferReference.h"
#include "libqxtb/QXLogging.h"
#include "support/LogCapture.h"

namespace pcapng_test {

using Bytes = std::vector<uint8_t>;

using testsupport::LogCapture;

// Little-endian byte sequence builder.
class ByteBuilder {
public:
    ByteBuilder& U8(uint8_t v) { return Int(v, 1); }
    ByteBuilder& U16(uint16_t v) { return Int(v, 2); }
    ByteBuilder& U32(uint32_t v) { return Int(v, 4); }
    ByteBuilder& U64(uint64_t v) { return Int(v, 8); }
    ByteBuilder& Raw(const Bytes& b)
    {
        // The argument must not be this builder's own Get(), since insert may not read from the
        // vector it is growing.
        mBytes.insert(mBytes.end(), b.begin(), b.end());
        return *this;
    }
    // Appends the characters without a terminator or padding; callers add Zeros where the format
    // needs them.
    ByteBuilder& Text(const char* s)
    {
        const size_t n = std::strlen(s);
        const size_t at = mBytes.size();
        mBytes.resize(at + n);
        // With nothing to copy, data() of an empty vector may be null, which memcpy does not
        // accept.
        if (n != 0) {
            std::memcpy(mBytes.data() + at, s, n);
        }
        return *this;
    }
    ByteBuilder& Zeros(size_t n)
    {
        mBytes.resize(mBytes.size() + n);
        return *this;
    }
    size_t Size() const { return mBytes.size(); }
    // Returns a reference into the builder. Copy it into a Bytes if it has to outlast the
    // statement that made a temporary builder.
    const Bytes& Get() const { return mBytes; }

private:
    // Shifts out the lowest byte first, so the result does not depend on the host's byte order:
    // 0x1234 with n = 2 gives 0x34, 0x12. n may be at most 8, as a shift by 64 is undefined.
    ByteBuilder& Int(uint64_t v, size_t n)
    {
        const size_t at = mBytes.size();
        mBytes.resize(at + n);
        for (size_t i = 0; i < n; ++i) {
            mBytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
        }
        return *this;
    }
    Bytes mBytes;
};

// Refers to the vector's memory, so the vector must neither be destroyed nor resized while the
// view is in use.
inline quarnix::QXConstBufferReference View(const Bytes& b)
{
    return quarnix::QXConstBufferReference(b.data(), b.size());
}

inline Bytes ToBytes(quarnix::QXConstBufferReference r)
{
    return r.ByteCount() == 0 ? Bytes() : Bytes(r.Ptr(), r.Ptr() + r.ByteCount());
}

// The block as AddToBuffer writes it; exactly TotalBlockLength() bytes.
inline Bytes Serialise(const PcapNgBlockBase& block)
{
    quarnix::QXBufferBlock buffer;
    EXPECT_EQ(block.AddToBuffer(buffer), QXSTATUS_SUCCESS);
    EXPECT_EQ(buffer.DataLength(), block.TotalBlockLength());
    return ToBytes(buffer.DataReference());
}

// A file that cannot be opened gives an empty result, the same as an empty file.
inline Bytes ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces existing content. The stream is closed on return, before a caller starts a tool on the
// file.
inline void WriteWholeFile(const std::string& path, const Bytes& b)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A fresh directory under /tmp, removed with its content at the end of the test.
class ScratchDir {
public:
    ScratchDir()
    {
        // mkdtemp overwrites the X characters in place, so this has to be a writable array. The
        // result points into it and is copied to mPath before the array goes away.
        char tmpl[] = "/tmp/pcapng-test-XXXXXX";
        const char* dir = mkdtemp(tmpl);
        EXPECT_NE(dir, nullptr);
        if (dir != nullptr) {
            mPath = dir;
        }
    }
    // Pass this object by reference: a copy would delete the directory when it is destroyed.
    ~ScratchDir()
    {
        // An empty path means that creation failed and there is nothing to remove.
        if (!mPath.empty()) {
            // With an error code, remove_all reports a failed removal instead of throwing out of a
            // destructor.
            std::error_code ec;
            std::filesystem::remove_all(mPath, ec);
        }
    }
    std::string File(const std::string& name) const { return mPath + "/" + name; }
    const std::string& Path() const { return mPath; }

private:
    std::string mPath;
};

} // namespace pcapng_test
