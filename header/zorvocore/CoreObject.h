// CoreObject: the reference-counted base of every object whose address the
// host binding holds. A new object carries one reference for its creator;
// the object deletes itself when the last reference is dropped.
#pragma once

#include <atomic>
#include <cstdint>

#include "zorvocore/Export.h"

namespace zorvo {

class ZORVO_EXPORT CoreObject {
public:
    CoreObject() : m_reference_count(1) {}
    CoreObject(const CoreObject&) = delete;
    CoreObject& operator=(const CoreObject&) = delete;
    virtual ~CoreObject();

    void increment_reference_count();
    // Drops one reference; deletes the object when none is left.
    void decrement_reference_count();

    int32_t reference_count() const { return m_reference_count.load(std::memory_order_relaxed); }

protected:
    // Atomic so that the gateway's own threads may share counted objects;
    // the binding must still not race increments against the final release.
    std::atomic<int32_t> m_reference_count;
};

}  // namespace zorvo
