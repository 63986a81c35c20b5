// A shared library opened at run time (dlopen) and the functions looked up in it, for the
// libraries a program loads on first use instead of at start. The library stays loaded
// for the life of the process.
//
// Threads: any; one object is built once (usually as a function's static).
#pragma once

#include <dlfcn.h>

#include <string>

class DynamicLibrary {
  public:
    explicit DynamicLibrary(const char* name) : m_name(name) {
        m_handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (!m_handle) {
            const char* why = dlerror();
            m_error = std::string("cannot load ") + name + ": " + (why ? why : "not found");
        }
    }

    bool loaded() const { return m_handle != nullptr; }
    // Why the library or the last function looked up is missing; empty while all is well.
    const std::string& error() const { return m_error; }

    // Sets `function` to the symbol's address; false (and error() naming it) when the
    // library is not loaded or lacks the symbol.
    template <class Function>
    bool find(const char* symbol, Function& function) {
        if (!m_handle) return false;
        void* address = dlsym(m_handle, symbol);
        if (!address) {
            m_error = m_name + " lacks " + symbol;
            return false;
        }
        function = reinterpret_cast<Function>(address);
        return true;
    }

  private:
    std::string m_name;
    void* m_handle = nullptr;
    std::string m_error;
};
