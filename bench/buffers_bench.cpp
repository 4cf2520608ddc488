// Throughput of the message buffers, each measured beside msgpack-c on the
// same values so that results read as ratios: a 10-argument native request
// built and parsed (messages/s; msgpack-c packs the same 13 items behind a
// header of the same size, patched in the same way) and a 64 KB row-block body walked with the
// typed getters (bytes/s). A last group reports the receive buffer's
// steady-state capacity when large and small messages alternate.

#include <benchmark/benchmark.h>
#include <msgpack.h>

#include <cstring>
#include <string>
#include <vector>

#include "BufferReader.h"
#include "BufferWriter.h"
#include "MessageHeader.h"

using namespace zorvo;

namespace {

// The arguments of the request: small and large integers, doubles and
// 10-byte texts, as a typical class-method call passes them.
struct Args {
    long small[3] = {7, 42, 99};
    long large[2] = {1234567890123L, -987654321098L};
    double real[2] = {3.25, -1.0e-7};
    std::string text[3] = {"abcdefghij", "klmnopqrst", "uvwxyz0123"};
};

const Args kArgs;

void buildRequest(BufferWriter& w, int sequence) {
    w.writeHeaderSysio(12);
    w.writeStatementID(0);
    w.set("User.Account");
    w.set("Transfer");
    w.set(10L);
    for (long v : kArgs.small) w.set(v);
    for (long v : kArgs.large) w.set(v);
    for (double v : kArgs.real) w.set(v);
    for (const std::string& v : kArgs.text) w.set(v);
    w.writeSequenceNumber(sequence);
    w.writeDataLength();
}

// A msgpack-c output buffer with its packer.
struct Packed {
    Packed() {
        msgpack_sbuffer_init(&sbuf);
        msgpack_packer_init(&pk, &sbuf, msgpack_sbuffer_write);
    }
    ~Packed() { msgpack_sbuffer_destroy(&sbuf); }
    Packed(const Packed&) = delete;
    Packed& operator=(const Packed&) = delete;
    msgpack_sbuffer sbuf;
    msgpack_packer pk;
};

void packStr(msgpack_packer* pk, const char* text, size_t len) {
    msgpack_pack_str(pk, len);
    msgpack_pack_str_body(pk, text, len);
}

void packArgs(msgpack_packer* pk) {
    for (long v : kArgs.small) msgpack_pack_int64(pk, v);
    for (long v : kArgs.large) msgpack_pack_int64(pk, v);
    for (double v : kArgs.real) msgpack_pack_double(pk, v);
    for (const std::string& v : kArgs.text) packStr(pk, v.data(), v.size());
}

// The request's header, class, method, argument count and arguments, the
// header's fields written in place as BufferWriter writes its own.
void packRequest(Packed& packed, int sequence) {
    static const char s_ZEROS[MessageHeader::s_HEADER_SIZE] = {};
    packed.sbuf.size = 0;  // reuse the buffer, as the writer does
    msgpack_sbuffer_write(&packed.sbuf, s_ZEROS, sizeof s_ZEROS);
    packStr(&packed.pk, "User.Account", 12);
    packStr(&packed.pk, "Transfer", 8);
    msgpack_pack_int64(&packed.pk, 10);
    packArgs(&packed.pk);
    const uint32_t fields[3] = {static_cast<uint32_t>(packed.sbuf.size - sizeof s_ZEROS),
                                static_cast<uint32_t>(sequence), 0};
    std::memcpy(packed.sbuf.data, fields, sizeof fields);
    packed.sbuf.data[12] = 'Y';
    packed.sbuf.data[13] = 'L';
}

void BM_BuildRequest(benchmark::State& state) {
    BufferWriter w(Unicode, false);
    int sequence = 1;
    for (auto _ : state) {
        buildRequest(w, sequence += 2);
        benchmark::DoNotOptimize(w.getMessageBuffer());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["bytes"] = w.messageSize();
}
BENCHMARK(BM_BuildRequest);

void BM_MsgpackPackRequest(benchmark::State& state) {
    Packed packed;
    int sequence = 1;
    for (auto _ : state) {
        packRequest(packed, sequence += 2);
        benchmark::DoNotOptimize(packed.sbuf.data);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["bytes"] = static_cast<double>(packed.sbuf.size);
}
BENCHMARK(BM_MsgpackPackRequest);

// A received copy of the request, as the reply stream would leave it.
void receive(BufferReader& r, const BufferWriter& w) {
    std::memcpy(r.getMessageBuffer(), w.getMessageBuffer(), BufferWriter::headerSize());
    r.resizeBuffer(static_cast<size_t>(w.dataSize()));
    r.transferBuffer(w.getDataBuffer(), static_cast<size_t>(w.dataSize()), 0);
    r.rewind(static_cast<size_t>(w.dataSize()));
}

void BM_ParseRequest(benchmark::State& state) {
    BufferWriter w(Unicode, false);
    buildRequest(w, 1);
    BufferReader r(Unicode);
    receive(r, w);
    for (auto _ : state) {
        r.rewind(static_cast<size_t>(r.readDataLength()));
        std::string cls = r.getAsciiString();
        std::string method = r.getAsciiString();
        int64_t sum = r.getInt();
        for (int i = 0; i < 5; ++i) sum += r.getInt();
        double d = r.getDouble() + r.getDouble();
        for (int i = 0; i < 3; ++i) sum += static_cast<int64_t>(r.getAsciiString().size());
        benchmark::DoNotOptimize(cls);
        benchmark::DoNotOptimize(method);
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(d);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseRequest);

// Takes one unpacked value into the same plain types the list readers give.
void take(const msgpack_object& o, int64_t& sum, double& total) {
    if (o.type == MSGPACK_OBJECT_POSITIVE_INTEGER)
        sum += static_cast<int64_t>(o.via.u64);
    else if (o.type == MSGPACK_OBJECT_NEGATIVE_INTEGER)
        sum += o.via.i64;
    else if (o.type == MSGPACK_OBJECT_FLOAT64)
        total += o.via.f64;
    else if (o.type == MSGPACK_OBJECT_STR)
        sum += static_cast<int64_t>(std::string(o.via.str.ptr, o.via.str.size).size());
}

// The header's length, then the 13 items, unpacked into one zone that is
// cleared after each (the faster of msgpack-c's two ways).
void BM_MsgpackUnpackRequest(benchmark::State& state) {
    Packed packed;
    packRequest(packed, 1);
    msgpack_zone zone;
    msgpack_zone_init(&zone, MSGPACK_ZONE_CHUNK_SIZE);
    for (auto _ : state) {
        uint32_t length;
        std::memcpy(&length, packed.sbuf.data, sizeof length);
        size_t off = MessageHeader::s_HEADER_SIZE;
        const size_t end = off + length;
        int64_t sum = 0;
        double d = 0;
        msgpack_object o;
        for (int i = 0; i < 13; ++i) {
            msgpack_unpack(packed.sbuf.data, end, &off, &zone, &o);
            take(o, sum, d);
            msgpack_zone_clear(&zone);
        }
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(d);
    }
    state.SetItemsProcessed(state.iterations());
    msgpack_zone_destroy(&zone);
}
BENCHMARK(BM_MsgpackUnpackRequest);

// A row block: rows of an id, a quantity, a price, a 10-byte code and a
// 24-byte name, as many as fit a 64 KB body.
struct Row {
    long id;
    long quantity;
    double price;
    std::string code;
    std::string name;
};

void writeRow(ListWriter& w, const Row& row) {
    w.set(row.id);
    w.set(row.quantity);
    w.set(row.price);
    w.set(row.code);
    w.set(row.name);
}

const std::vector<Row>& rows() {
    static const std::vector<Row> all = [] {
        std::vector<Row> v;
        ListWriter w(Unicode, false);
        for (long n = 0;; ++n) {
            Row r{1000000 + n, n % 500, 0.25 * static_cast<double>(n % 4000) + 0.125,
                  "C" + std::to_string(100000000 + n), "customer name " + std::to_string(1000000000 + n)};
            writeRow(w, r);
            if (w.getOffset() > 64 * 1024) break;
            v.push_back(std::move(r));
        }
        return v;
    }();
    return all;
}

void BM_WalkRowBlock(benchmark::State& state) {
    BufferWriter w(Unicode, false);
    w.writeMessageType(reinterpret_cast<const byte*>("FE"));
    for (const Row& row : rows()) writeRow(w, row);
    w.writeDataLength();
    BufferReader r(Unicode);
    receive(r, w);
    const size_t count = rows().size();
    for (auto _ : state) {
        r.rewind(static_cast<size_t>(r.readDataLength()));
        int64_t sum = 0;
        double total = 0;
        for (size_t i = 0; i < count; ++i) {
            sum += r.getInt();
            sum += r.getInt();
            total += r.getDouble();
            sum += static_cast<int64_t>(r.getAsciiString().size());
            sum += static_cast<int64_t>(r.getAsciiString().size());
        }
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * w.dataSize());
    state.counters["rows"] = static_cast<double>(count);
}
BENCHMARK(BM_WalkRowBlock);

void BM_MsgpackUnpackRowBlock(benchmark::State& state) {
    Packed packed;
    msgpack_sbuffer& sbuf = packed.sbuf;
    msgpack_packer& pk = packed.pk;
    for (const Row& row : rows()) {
        msgpack_pack_int64(&pk, row.id);
        msgpack_pack_int64(&pk, row.quantity);
        msgpack_pack_double(&pk, row.price);
        msgpack_pack_str(&pk, row.code.size());
        msgpack_pack_str_body(&pk, row.code.data(), row.code.size());
        msgpack_pack_str(&pk, row.name.size());
        msgpack_pack_str_body(&pk, row.name.data(), row.name.size());
    }
    msgpack_unpacked item;
    msgpack_unpacked_init(&item);
    for (auto _ : state) {
        size_t off = 0;
        int64_t sum = 0;
        double total = 0;
        while (msgpack_unpack_next(&item, sbuf.data, sbuf.size, &off) == MSGPACK_UNPACK_SUCCESS)
            take(item.data, sum, total);
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(total);
    }
    // Bytes of the list body, so that the two rates compare per row.
    BufferWriter w(Unicode, false);
    for (const Row& row : rows()) writeRow(w, row);
    state.SetBytesProcessed(state.iterations() * w.dataSize());
    state.counters["msgpack_bytes"] = static_cast<double>(sbuf.size);
    msgpack_unpacked_destroy(&item);
}
BENCHMARK(BM_MsgpackUnpackRowBlock);

// One 64 KB body, then `small` bodies of 100 bytes, over and over: the
// capacity the reader settles at and how often it reallocates.
void BM_AlternatingMessages(benchmark::State& state) {
    const auto small = static_cast<int>(state.range(0));
    std::vector<byte> large(64 * 1024, 0x01), tiny(100, 0x01);
    BufferReader r(Unicode);
    size_t capacitySum = 0, messages = 0, replaced = 0;
    for (auto _ : state) {
        for (int m = 0; m <= small; ++m) {
            const std::vector<byte>& body = m == 0 ? large : tiny;
            const byte* before = r.getDataBuffer();
            r.resizeBuffer(body.size());
            r.transferBuffer(body.data(), body.size(), 0);
            replaced += r.getDataBuffer() != before;
            capacitySum += r.getDataBufferSize();
            ++messages;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(messages));
    state.counters["avg_capacity"] = static_cast<double>(capacitySum) / static_cast<double>(messages);
    state.counters["replaced_per_msg"] = static_cast<double>(replaced) / static_cast<double>(messages);
}
BENCHMARK(BM_AlternatingMessages)->Arg(1)->Arg(9)->Arg(10)->Arg(50);

}  // namespace
