// A shared library opened by name at the first use of one of its functions
// and never closed: the Kerberos 5, error-text and GSS-API wrappers bind
// through it, so the transport never links those libraries.
#pragma once

#include <cstddef>
#include <mutex>

class LazyLibrary {
public:
    // names: tried in order until one opens; what names the library in the
    // trace lines. Both must outlive the object (static tables).
    LazyLibrary(const char* const* names, size_t count, const char* what);

    // The function, or null after a level-2 trace line saying why
    // ("Kerberos authentication unavailable:  ..."). Thread-safe.
    void* symbol(const char* name);

    // For tests: from now on, names are tried instead (a library opened
    // before stays loaded but is no longer used). Callers that cached a
    // function keep it.
    void useLibraries(const char* const* names, size_t count);

private:
    std::mutex m_mutex;
    const char* const* m_names;
    size_t m_count;
    const char* m_what;
    bool m_tried = false;
    void* m_handle = nullptr;
};
