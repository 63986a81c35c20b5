/*
 * Splits raw form text into a map of fields, and cuts the query out of a request target so that it
 * can be split the same way.
 */
#include "FormBody.h"

FormBody::FormBody(std::string_view text) {
    std::size_t pos = 0;
    // The cursor steps past the '&' found or past the end: "a=1" has size 3, so pos becomes 4 and
    // the loop ends.
    while (pos <= text.size()) {
        std::size_t amp = text.find('&', pos);
        if (amp == std::string_view::npos) amp = text.size();
        std::string_view field = text.substr(pos, amp - pos);
        if (!field.empty()) {
            std::size_t eq = field.find('=');
            std::string name(field.substr(0, eq));
            // Only the first '=' splits: "a=b=c" gives "b=c", a bare "a" an empty value.
            std::string value =
                eq == std::string_view::npos ? std::string() : std::string(field.substr(eq + 1));
            m_fields.emplace(std::move(name), std::move(value));  // the first one wins
        }
        pos = amp + 1;
    }
}

std::optional<std::string> FormBody::value(const std::string& name) const {
    auto it = m_fields.find(name);
    if (it == m_fields.end()) return std::nullopt;
    return it->second;
}

std::string_view rawQuery(std::string_view target) {
    std::size_t q = target.find('?');
    if (q == std::string_view::npos) return {};
    std::string_view query = target.substr(q + 1);
    std::size_t hash = query.find('#');
    return hash == std::string_view::npos ? query : query.substr(0, hash);
}
