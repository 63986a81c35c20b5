// The stand-in's form-body and query readers: any text. The first value of each
// field is the one answered, and the query of a target is a part of it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "FormBody.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const FormBody form(text);
    // The first field of the text, read by hand.
    const std::string_view first = text.substr(0, text.find('&'));
    if (!first.empty()) {
        const std::size_t eq = first.find('=');
        const std::string name(first.substr(0, eq));
        const std::string value =
            eq == std::string_view::npos ? std::string() : std::string(first.substr(eq + 1));
        check(form.has(name));
        check(form.value(name) == value);
    }
    check(!form.has("\x01no such field\x02") || text.find("\x01no such field\x02") != text.npos);

    const std::string_view query = rawQuery(text);
    if (!query.empty()) {
        check(query.data() > text.data() &&
              query.data() + query.size() <= text.data() + text.size());
        check(query.find('#') == std::string_view::npos);
    }
    return 0;
}
