// Opening a library by name at its first use (see lazylibrary.h).
#include "lazylibrary.h"

#include "tavoconnectgssc.h"

#include <dlfcn.h>

#include <string>

namespace {

void unavailable(const std::string& why) {
    opcom(("Kerberos authentication unavailable:  " + why).c_str(), 2);
}

}  // namespace

// The array of names is kept by pointer, not copied, so it must stay valid as long as symbol() may
// still open a library.
LazyLibrary::LazyLibrary(const char* const* names, size_t count, const char* what)
    : m_names(names), m_count(count), m_what(what) {}

void* LazyLibrary::symbol(const char* name) {
    void* handle;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_tried) {
            // Set before the attempt, so a failed open is not repeated; the names are tried in
            // order until one opens.
            m_tried = true;
            for (size_t i = 0; i < m_count && m_handle == nullptr; ++i) m_handle = dlopen(m_names[i], RTLD_NOW);
        }
        handle = m_handle;
    }
    if (handle == nullptr) {
        unavailable(std::string("Error opening ") + m_what + " library");
        return nullptr;
    }
    void* found = dlsym(handle, name);
    if (found == nullptr) unavailable(std::string("Error resolving ") + m_what + " library symbol: " + name);
    return found;
}

void LazyLibrary::useLibraries(const char* const* names, size_t count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_names = names;
    m_count = count;
    // Makes the next symbol() call open from the new names. The old handle is not closed, so
    // functions already resolved from it stay callable.
    m_tried = false;
    m_handle = nullptr;
}
