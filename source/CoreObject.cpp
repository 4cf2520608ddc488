// Reference counting of the objects handed to the host.

#include "zorvocore/CoreObject.h"

namespace zorvo {

CoreObject::~CoreObject() = default;

void CoreObject::increment_reference_count() {
    m_reference_count.fetch_add(1, std::memory_order_relaxed);
}

void CoreObject::decrement_reference_count() {
    if (m_reference_count.fetch_sub(1, std::memory_order_acq_rel) - 1 <= 0) delete this;
}

}  // namespace zorvo
