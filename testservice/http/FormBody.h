// Form fields of a raw body or query text, "a=1&b=2", taken as they are: the client
// formats its bodies without percent-encoding, so nothing is decoded ("+" stays "+").
//
// Threads: any.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

class FormBody {
  public:
    explicit FormBody(std::string_view text);

    // The first value of the field; no value when the field is missing.
    std::optional<std::string> value(const std::string& name) const;
    bool has(const std::string& name) const { return m_fields.count(name) != 0; }

  private:
    std::map<std::string, std::string> m_fields;
};

// The query part of a request target ("/p?a=1" -> "a=1"), empty when there is none.
std::string_view rawQuery(std::string_view target);
