// Byte buffers for tests that build or take apart ICC data: big-endian reads and writes at an offset, a
// chainable big-endian writer, files of the test data folder and the tags of a whole profile.

#pragma once

#include "kro.h"
#include "signature.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Big-endian numbers at a byte offset; an offset past the end throws, which fails the test.
inline uint16_t Get16(const Bytes& b, size_t at)
{
    return (uint16_t)(b.at(at) << 8 | b.at(at + 1));
}
inline uint32_t Get32(const Bytes& b, size_t at)
{
    return (uint32_t)b.at(at) << 24 | (uint32_t)b.at(at + 1) << 16 | (uint32_t)b.at(at + 2) << 8 | b.at(at + 3);
}
inline void Put32(Bytes& b, size_t at, uint32_t v)
{
    b.at(at) = uint8_t(v >> 24);
    b.at(at + 1) = uint8_t(v >> 16);
    b.at(at + 2) = uint8_t(v >> 8);
    b.at(at + 3) = uint8_t(v);
}

// Appends big-endian fields to b. Self is the deriving builder, so that its own fields chain with these.
template <class Self> struct BigEndianWriter {
    Bytes b;
    Self& u8(uint8_t v)
    {
        b.push_back(v);
        return static_cast<Self&>(*this);
    }
    Self& u16(uint16_t v) { return u8(uint8_t(v >> 8)).u8(uint8_t(v)); }
    Self& u32(uint32_t v) { return u16(uint16_t(v >> 16)).u16(uint16_t(v)); }
    // s15Fixed16Number: the value times 65536, rounded, two's complement.
    Self& s15(double v) { return u32((uint32_t)(int32_t)std::lround(v * 65536.0)); }
    // float32Number: the IEEE 754 bits.
    Self& f32(float v)
    {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        return u32(bits);
    }
    Self& raw(const Bytes& more)
    {
        b.insert(b.end(), more.begin(), more.end());
        return static_cast<Self&>(*this);
    }
    Self& zeros(size_t n)
    {
        b.insert(b.end(), n, 0);
        return static_cast<Self&>(*this);
    }
};

// The whole content of a file; empty when it cannot be read.
inline Bytes ReadFileBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A file below the test data folder; one that is missing or empty fails the test.
inline Bytes TestDataFile(const std::string& name)
{
    Bytes b = ReadFileBytes(std::string(KRO_TEST_DATA_DIR) + "/" + name);
    EXPECT_FALSE(b.empty()) << "cannot read test data " << name;
    return b;
}

// The bytes of a tag of a whole profile, found through the tag count at 128 and the 12-byte directory
// entries (signature, offset, size) after it; empty when the tag is missing or lies outside the profile.
inline Bytes TagOf(const Bytes& profile, uint32_t sig)
{
    if (profile.size() < 132) return {};
    const uint32_t count = Get32(profile, 128);
    for (uint32_t i = 0; i < count && 132 + 12 * (size_t)i + 12 <= profile.size(); ++i) {
        const size_t e = 132 + 12 * (size_t)i;
        if (Get32(profile, e) != sig) continue;
        const uint32_t off = Get32(profile, e + 4), size = Get32(profile, e + 8);
        if (off > profile.size() || size > profile.size() - off) return {};
        return Bytes(profile.begin() + off, profile.begin() + off + size);
    }
    return {};
}
inline Bytes TagOf(const Bytes& profile, const char tag[5])
{
    return TagOf(profile, Sig(tag));
}
