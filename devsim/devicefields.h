/*
 * devicefields.h - small helpers the simulated device's files share: record fields, JSON text and
 * little-endian integers. Internal to the device model.
 */
#pragma once

#include <json/json.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

namespace devsim
{
namespace devicefields
{

constexpr size_t kMaxImportSize = 1u << 20;

inline const char *const kLanguages[] = {
    "SimpChinese", "TradChinese", "English",  "Italian", "Spanish",    "Japanese",  "Russian",
    "French",      "German",      "Portugal", "Turkey",  "Poland",     "Romanian",  "Hungarian",
    "Finnish",     "Farsi",       "Thai",     "Greek",   "Vietnamese", "Brazilian", "Hebrew",
    "Indonesian",  "Arabic",      "Swedish",  "Czech",   "Bulgarian",  "Slovakia",  "Dutch"};

inline void putField(char *field, size_t width, const std::string &text)
{
    std::memset(field, 0, width);
    std::memcpy(field, text.data(), std::min(text.size(), width - 1));
}

inline bool parseJson(const std::string &text, Json::Value *out)
{
    Json::CharReaderBuilder b;
    std::string errs;
    std::istringstream in(text);
    return Json::parseFromStream(b, in, out, &errs);
}

inline std::string compact(const Json::Value &v)
{
    Json::FastWriter w;
    return w.write(v);
}

inline int32_t le32s(const uint8_t *p)
{
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

inline void putLe32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

} // namespace devicefields
} // namespace devsim
