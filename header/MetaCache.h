// MetaCache: the gateway's cache of host signatures (constructors, methods,
// properties), so that each is asked of the host once for the life of the
// gateway. One per gateway, used only by the thread that gateway serves on;
// not safe for concurrent use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "MetaData.h"

namespace zorvo {

class Variable;

class MetaCache {
public:
    // CRC-32 of IEEE 802.3 (zlib's), over bytes, and over a text value's
    // units as they lie in memory (8-bit bytes, 2-byte UTF-16 units, 4-byte
    // wide units). Any other value, and an empty text, gives 0.
    static uint32_t crc32(const char* buffer, size_t length);
    static uint32_t crc32(const Variable* value);

    // Entries are keyed by the exact class name, member name (its text and
    // its width) and argument count; the CRC is only their hash, so two
    // names with equal CRCs never share an entry. Only non-empty text names
    // are cached: for any other class or member, find misses and insert
    // stores nothing. An entry, once stored, is never replaced or evicted.
    //
    // A scope is an ARRAY [class, instance, member]; anything else is never
    // cached. Arguments stay the caller's. A returned signature stays valid
    // for as long as the caller holds it, whether cached or not.
    std::shared_ptr<const MetaData> find_constructor_meta(const Variable* classname, size_t cardinality) const;
    std::shared_ptr<const MetaData> find_method_meta(const Variable* v_completeScope, size_t cardinality) const;
    std::shared_ptr<const MetaData> find_property_meta(const Variable* v_completeScope) const;

    // Store `meta` and return the entry now held (the earlier one when the
    // key was already filled). For a key that is not cached, `meta` itself.
    std::shared_ptr<const MetaData> insert_constructor_meta(const Variable* classname, size_t cardinality,
                                                            std::unique_ptr<MetaData> meta);
    std::shared_ptr<const MetaData> insert_method_meta(const Variable* v_completeScope, size_t cardinality,
                                                       std::unique_ptr<MetaData> meta);
    std::shared_ptr<const MetaData> insert_property_meta(const Variable* v_completeScope,
                                                         std::unique_ptr<MetaData> meta);

    // The signature for a call: the cached one, or on a miss the host's
    // answer to GET_META_CONSTRUCTOR (class, INT64 count), GET_META_METHOD
    // (scope, INT64 count) or GET_META_PROPERTY (scope), which is then
    // cached. A failed host call throws (ExtensionCallback) and caches
    // nothing. The arguments may be passed to the host; they stay the
    // caller's.
    std::shared_ptr<const MetaData> getConstructorMetaInfo(Variable* v_className, size_t cardinality);
    std::shared_ptr<const MetaData> getMethodMetaInfo(Variable* v_completeScope, size_t cardinality);
    std::shared_ptr<const MetaData> getPropertyMetaInfo(Variable* v_completeScope);

    // Entries held (all three kinds).
    size_t size() const { return m_constructor_meta.size() + m_method_meta.size() + m_property_meta.size(); }

private:
    // A name as the cache compares it: its CRC, unit width and units.
    struct Name {
        uint32_t crc = 0;
        uint8_t unitSize = 0;
        std::string_view units;
    };
    // A signature key; constructors have no member, properties count 0.
    struct KeyView {
        Name cls;
        Name member;
        uint64_t count = 0;
    };
    struct Key {
        explicit Key(const KeyView& view);
        uint32_t classCrc, memberCrc;
        uint8_t classUnitSize, memberUnitSize;
        std::string classUnits, memberUnits;
        uint64_t count;
    };
    struct KeyHash {
        using is_transparent = void;
        size_t operator()(const KeyView& k) const { return hash(k.cls.crc, k.member.crc, k.count); }
        size_t operator()(const Key& k) const { return hash(k.classCrc, k.memberCrc, k.count); }
        static size_t hash(uint32_t classCrc, uint32_t memberCrc, uint64_t count);
    };
    struct KeyEqual {
        using is_transparent = void;
        static KeyView view(const Key& k);
        static bool same(const KeyView& a, const KeyView& b);
        bool operator()(const Key& a, const Key& b) const { return same(view(a), view(b)); }
        bool operator()(const KeyView& a, const Key& b) const { return same(a, view(b)); }
        bool operator()(const Key& a, const KeyView& b) const { return same(view(a), b); }
    };

    using Map = std::unordered_map<Key, std::shared_ptr<const MetaData>, KeyHash, KeyEqual>;

    // A non-empty text as a name; false for anything else.
    static bool nameOf(const Variable* value, Name& name);
    // The key of a constructor or of a scope's member; none when a name is
    // not a non-empty text (or the scope not a scope).
    static std::optional<KeyView> constructorKey(const Variable* classname, size_t cardinality);
    static std::optional<KeyView> memberKey(const Variable* scope, size_t cardinality);

    static std::shared_ptr<const MetaData> find(const Map& map, const std::optional<KeyView>& key);
    static std::shared_ptr<const MetaData> insert(Map& map, const std::optional<KeyView>& key,
                                                  std::unique_ptr<MetaData> meta);

    Map m_constructor_meta;
    Map m_method_meta;
    Map m_property_meta;
};

}  // namespace zorvo
