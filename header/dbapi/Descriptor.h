// Descriptor: what the server reports about one typed slot of a statement,
// a result column or a parameter. Column and Parameter extend it; the
// cursor fills it from description replies, the result rows read it.
#pragma once

#include <cstdint>
#include <string>

namespace zorvo {

class Descriptor {
public:
    Descriptor() = default;
    // `nullable` becomes 1; the rest keep their defaults.
    explicit Descriptor(int64_t type);
    Descriptor(int64_t type, int64_t precision, int64_t scale);
    virtual ~Descriptor();

    // Copies type, precision, scale, nullable, name and slotPosition from
    // `d` into this object (nothing when `d` is null).
    virtual void cloneMe(const Descriptor* d);

    int64_t type = 0;          // SQL type code as the server numbers it (-2: bytes)
    int64_t precision = 0;
    int64_t scale = 0;
    int64_t nullable = 0;
    std::wstring name;
    int64_t slotPosition = 0;  // 1-based slot in a fast-select row or fast-insert record

protected:
    Descriptor(const Descriptor&) = default;
    Descriptor& operator=(const Descriptor&) = default;
};

}  // namespace zorvo
