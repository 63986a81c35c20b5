// Readable, stable names for the cases of parameterised tables (gtest's default is the
// case's index, and ctest then shows the case's raw bytes).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace testsupport {

// The case's own `name`.
struct ByName {
    template <class T>
    std::string operator()(const ::testing::TestParamInfo<T>& info) const {
        return std::string(info.param.name);
    }
};

// A name made of a text: its ASCII letters and digits, "_" for each run of anything else,
// after the case's index so that texts alike stay apart ("3_139_1234_5678", "7_").
inline std::string nameOf(std::size_t index, std::string_view text) {
    std::string name = std::to_string(index) + "_";
    bool gap = false;
    for (const char c : text) {
        const bool word =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (word) {
            name += c;
            gap = false;
        } else if (!gap && name.back() != '_') {
            name += '_';
            gap = true;
        }
    }
    return name;
}

// nameOf the case's text field `field`, as a generator: NamedBy<&Case::input>().
template <auto Field>
struct NamedBy {
    template <class T>
    std::string operator()(const ::testing::TestParamInfo<T>& info) const {
        return nameOf(info.index, std::string_view(info.param.*Field));
    }
};

}  // namespace testsupport
