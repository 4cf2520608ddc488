// The gateway's signature cache and its CRC-32 hash.
#include "MetaCache.h"

#include <array>

#include "ExtensionCallback.h"
#include "zorvocore/Variable.h"

namespace zorvo {

namespace {

// The reflected CRC-32 table of polynomial 0xEDB88320 (IEEE 802.3, zlib).
constexpr std::array<uint32_t, 256> makeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        // One step per bit of the index, lowest bit first: a set bit shifts out and folds the
        // polynomial in. For n = 128, seven plain shifts leave 1 and the eighth step yields
        // 0xEDB88320.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

// Built at compile time, so hashing works even during the start-up of other static objects.
constexpr std::array<uint32_t, 256> crc_32_tab = makeCrcTable();

// The units of a text value as bytes in memory and their width; false for
// anything that is not text.
bool textUnits(const Variable* value, std::string_view& units, uint8_t& unitSize) {
    // The resulting view borrows the value's own memory and must not outlive it. On false, the
    // outputs are left as the caller had them.
    if (value == nullptr) return false;
    switch (value->get_type()) {
    case Variable::CCHARS:
        unitSize = 1;
        units = std::string_view(value->get_char_buffer(), value->get_length());
        return true;
    case Variable::UCHARS:
        unitSize = sizeof(char16_t);
        // Lengths count units while the view counts bytes, hence the multiplication: three
        // char16_t units make a view of six bytes.
        units = std::string_view(reinterpret_cast<const char*>(value->get_char16_buffer()),
                                 value->get_length() * sizeof(char16_t));
        return true;
    case Variable::WCHARS:
        unitSize = sizeof(wchar_t);
        units = std::string_view(reinterpret_cast<const char*>(value->get_wchar_buffer()),
                                 value->get_length() * sizeof(wchar_t));
        return true;
    default:
        return false;
    }
}

}  // namespace

// Starts from all ones and inverts at the end, as the standard CRC-32 does: the nine characters
// "123456789" give 0xCBF43926, and empty input gives 0.
uint32_t MetaCache::crc32(const char* buffer, size_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i)
        crc = crc_32_tab[(crc ^ static_cast<unsigned char>(buffer[i])) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Hashes the raw units, so the same text held in another width normally gets another CRC. A result
// of 0 does not prove the value was not text, since empty text also yields it.
uint32_t MetaCache::crc32(const Variable* value) {
    std::string_view units;
    uint8_t unitSize = 0;
    if (!textUnits(value, units, unitSize)) return 0;
    return crc32(units.data(), units.size());
}

// ---- keys ----

MetaCache::Key::Key(const KeyView& view)
    : classCrc(view.cls.crc),
      memberCrc(view.member.crc),
      classUnitSize(view.cls.unitSize),
      memberUnitSize(view.member.unitSize),
      classUnits(view.cls.units),
      memberUnits(view.member.units),
      count(view.count) {}

size_t MetaCache::KeyHash::hash(uint32_t classCrc, uint32_t memberCrc, uint64_t count) {
    // The class CRC fills the upper half and the member CRC the lower, so swapping the two names
    // changes the hash. Multiplying the count spreads small cardinalities over many bits; a count
    // of 0 adds nothing.
    uint64_t h = (static_cast<uint64_t>(classCrc) << 32 | memberCrc) ^ (count * 0x9E3779B97F4A7C15ull);
    // Folds upper bits down, so that the class CRC still matters when a bucket is picked from the
    // low bits or size_t is narrower than 64 bits.
    return static_cast<size_t>(h ^ (h >> 29));
}

// Lets stored keys and lookup views share one comparison without copying the text; use the view
// only while k is alive.
MetaCache::KeyView MetaCache::KeyEqual::view(const Key& k) {
    return KeyView{Name{k.classCrc, k.classUnitSize, k.classUnits}, Name{k.memberCrc, k.memberUnitSize, k.memberUnits},
                   k.count};
}

// The cheap numbers are compared first, but the full text decides, so a CRC collision cannot
// return another class's metadata. The unit size matters too: on a little-endian host the 8-bit
// text "AB" and the single 16-bit unit 0x4241 have identical bytes.
bool MetaCache::KeyEqual::same(const KeyView& a, const KeyView& b) {
    return a.count == b.count && a.cls.crc == b.cls.crc && a.member.crc == b.member.crc &&
           a.cls.unitSize == b.cls.unitSize && a.member.unitSize == b.member.unitSize && a.cls.units == b.cls.units &&
           a.member.units == b.member.units;
}

bool MetaCache::nameOf(const Variable* value, Name& name) {
    // textUnits must run first, because it fills the units that the empty test reads. An empty
    // name counts as no name, so it never forms a key.
    if (!textUnits(value, name.units, name.unitSize) || name.units.empty()) return false;
    name.crc = crc32(name.units.data(), name.units.size());
    return true;
}

// Fills only the class half of the key. Constructor entries have a map of their own, so they
// cannot be confused with member entries of the same class.
std::optional<MetaCache::KeyView> MetaCache::constructorKey(const Variable* classname, size_t cardinality) {
    KeyView key;
    if (!nameOf(classname, key.cls)) return std::nullopt;
    key.count = cardinality;
    return key;
}

std::optional<MetaCache::KeyView> MetaCache::memberKey(const Variable* scope, size_t cardinality) {
    KeyView key;
    // A scope is usable only as an array of exactly three elements; anything else yields no key,
    // which lookups treat as a miss and inserts as "do not store".
    if (scope == nullptr || scope->get_type() != Variable::ARRAY || scope->get_length() != 3) return std::nullopt;
    // Elements 0 and 2 name the class and the member. Element 1 is not part of the key, so scopes
    // that differ only there share an entry.
    if (!nameOf(scope->get_array_item(0), key.cls) || !nameOf(scope->get_array_item(2), key.member))
        return std::nullopt;
    key.count = cardinality;
    return key;
}

// ---- find and insert ----

std::shared_ptr<const MetaData> MetaCache::find(const Map& map, const std::optional<KeyView>& key) {
    // Without a key the answer is the same as for an absent entry, so callers need only one test.
    if (!key) return nullptr;
    auto it = map.find(*key);
    return it != map.end() ? it->second : nullptr;
}

std::shared_ptr<const MetaData> MetaCache::insert(Map& map, const std::optional<KeyView>& key,
                                                  std::unique_ptr<MetaData> meta) {
    // Takes ownership before anything else, so metadata without a usable key still reaches the
    // caller, merely uncached.
    std::shared_ptr<const MetaData> entry(std::move(meta));
    if (!key) return entry;
    auto it = map.find(*key);
    // The first entry wins: if one was stored since the caller's lookup, it is returned and the
    // new metadata is released, so users of one key share one object.
    if (it != map.end()) return it->second;
    // Only here is a Key built from the view; the searches above work on the borrowed text.
    return map.emplace(Key(*key), std::move(entry)).first->second;
}

std::shared_ptr<const MetaData> MetaCache::find_constructor_meta(const Variable* classname, size_t cardinality) const {
    return find(m_constructor_meta, constructorKey(classname, cardinality));
}

std::shared_ptr<const MetaData> MetaCache::find_method_meta(const Variable* v_completeScope, size_t cardinality) const {
    return find(m_method_meta, memberKey(v_completeScope, cardinality));
}

std::shared_ptr<const MetaData> MetaCache::find_property_meta(const Variable* v_completeScope) const {
    // A property has no argument count, so 0 stands in. A method of cardinality 0 does not clash
    // with it, as methods are kept in a separate map.
    return find(m_property_meta, memberKey(v_completeScope, 0));
}

std::shared_ptr<const MetaData> MetaCache::insert_constructor_meta(const Variable* classname, size_t cardinality,
                                                                   std::unique_ptr<MetaData> meta) {
    return insert(m_constructor_meta, constructorKey(classname, cardinality), std::move(meta));
}

std::shared_ptr<const MetaData> MetaCache::insert_method_meta(const Variable* v_completeScope, size_t cardinality,
                                                              std::unique_ptr<MetaData> meta) {
    return insert(m_method_meta, memberKey(v_completeScope, cardinality), std::move(meta));
}

std::shared_ptr<const MetaData> MetaCache::insert_property_meta(const Variable* v_completeScope,
                                                                std::unique_ptr<MetaData> meta) {
    return insert(m_property_meta, memberKey(v_completeScope, 0), std::move(meta));
}

// ---- asking the host on a miss ----

namespace {

// The host's metadata answer for `code`; the answer is the caller's and is
// deleted plainly, as every GET_META_ result is.
std::unique_ptr<Variable> askHost(ExtensionCallbackCode code, Variable* first, std::optional<size_t> cardinality) {
    // Owns the count argument until the host call has returned. Without a cardinality it stays
    // empty and the host receives a null second argument, as for properties.
    std::unique_ptr<Variable> count(cardinality ? Variable::new_integer(*cardinality) : nullptr);
    return std::unique_ptr<Variable>(ExtensionCallback::callExtensionCallback(code, first, count.get()));
}

}  // namespace

// Lookup, host call, conversion, insert, in that order. The insert derives the key afresh, so it
// needs the same name and cardinality as the lookup. If the conversion throws, nothing is stored
// and the next call asks the host again.
std::shared_ptr<const MetaData> MetaCache::getConstructorMetaInfo(Variable* v_className, size_t cardinality) {
    if (auto hit = find_constructor_meta(v_className, cardinality)) return hit;
    auto answer = askHost(GET_META_CONSTRUCTOR, v_className, cardinality);
    return insert_constructor_meta(v_className, cardinality,
                                   MetaData::fromConstructorAnswer(answer.get(), cardinality));
}

std::shared_ptr<const MetaData> MetaCache::getMethodMetaInfo(Variable* v_completeScope, size_t cardinality) {
    if (auto hit = find_method_meta(v_completeScope, cardinality)) return hit;
    // The answer is only lent to the conversion and is deleted when this function returns. A scope
    // that yields no key comes through here on each call, since its result is not kept.
    auto answer = askHost(GET_META_METHOD, v_completeScope, cardinality);
    return insert_method_meta(v_completeScope, cardinality, MetaData::fromMethodAnswer(answer.get(), cardinality));
}

std::shared_ptr<const MetaData> MetaCache::getPropertyMetaInfo(Variable* v_completeScope) {
    if (auto hit = find_property_meta(v_completeScope)) return hit;
    // Passes no cardinality, matching the fixed 0 that the property lookup and insert put in their
    // keys.
    auto answer = askHost(GET_META_PROPERTY, v_completeScope, std::nullopt);
    return insert_property_meta(v_completeScope, MetaData::fromPropertyAnswer(answer.get()));
}

}  // namespace zorvo
