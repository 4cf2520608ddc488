// Descriptor: constructors and the field copy shared by columns and
// parameters.

#include "dbapi/Descriptor.h"

namespace zorvo {

Descriptor::Descriptor(int64_t type) : type(type), nullable(1) {}

Descriptor::Descriptor(int64_t type, int64_t precision, int64_t scale)
    : type(type), precision(precision), scale(scale), nullable(1) {}

Descriptor::~Descriptor() = default;

void Descriptor::cloneMe(const Descriptor* d) {
    if (d == nullptr) return;
    type = d->type;
    precision = d->precision;
    scale = d->scale;
    nullable = d->nullable;
    name = d->name;
    slotPosition = d->slotPosition;
}

}  // namespace zorvo
