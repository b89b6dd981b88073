// Reading and building WSJT-X's UDP messages.
#include "position/wsjtxmsg.h"

#include <algorithm>

namespace fixloc::wsjtx {

namespace {

constexpr std::uint32_t kNullLength = 0xFFFFFFFF;

// Reads big-endian fields from a datagram. A field that runs past the end fails the reader for
// good; AtEnd tells a message that ends between two fields from one cut inside a field.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool Ok() const { return ok_; }
  bool AtEnd() const { return at_ == bytes_.size(); }
  std::uint64_t Unsigned(std::size_t size) {
    if (!Take(size))
      return 0;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i)
      value = value << 8 | bytes_[at_ - size + i];
    return value;
  }
  std::uint32_t U32() { return static_cast<std::uint32_t>(Unsigned(4)); }
  std::optional<std::string> Utf8() {
    const std::uint32_t length = U32();
    if (!ok_ || length == kNullLength)
      return std::nullopt;
    if (!Take(length))
      return std::nullopt;
    return std::string(reinterpret_cast<const char*>(bytes_.data() + at_ - length), length);
  }

 private:
  bool Take(std::size_t size) {
    if (!ok_ || bytes_.size() - at_ < size) {
      ok_ = false;
      return false;
    }
    at_ += size;
    return true;
  }
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

class Writer {
 public:
  void U32(std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
      bytes.push_back(static_cast<std::uint8_t>(value >> shift));
  }
  void Utf8(std::string_view text) {
    U32(static_cast<std::uint32_t>(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
  }
  std::vector<std::uint8_t> bytes;
};

// Status fields in order, as far as the DE grid, which fixloc needs; what follows may be absent.
enum class Field { kBool, kU32, kU64, kUtf8 };
constexpr Field kStatusToDeGrid[] = {
    Field::kU64,   // dial frequency
    Field::kUtf8,  // mode
    Field::kUtf8,  // DX call
    Field::kUtf8,  // report
    Field::kUtf8,  // Tx mode
    Field::kBool,  // Tx enabled
    Field::kBool,  // transmitting
    Field::kBool,  // decoding
    Field::kU32,   // Rx DF
    Field::kU32,   // Tx DF
};

void Skip(Reader& in, Field field) {
  switch (field) {
    case Field::kBool:
      in.Unsigned(1);
      break;
    case Field::kU32:
      in.Unsigned(4);
      break;
    case Field::kU64:
      in.Unsigned(8);
      break;
    case Field::kUtf8:
      in.Utf8();
      break;
  }
}

void Header(std::uint32_t schema, std::uint32_t type, std::string_view id, Writer& out) {
  out.U32(kMagic);
  out.U32(std::clamp(schema, kLowestSchema, kHighestSchema));
  out.U32(type);
  out.Utf8(id);
}

}  // namespace

ReadResult ReadMessage(std::span<const std::uint8_t> datagram, Message& message) {
  Reader in(datagram);
  const std::uint32_t magic = in.U32();
  const std::uint32_t schema = in.U32();
  const std::uint32_t type = in.U32();
  if (!in.Ok() || magic != kMagic)
    return ReadResult::kForeign;
  if (schema < kLowestSchema || schema > kHighestSchema)
    return ReadResult::kMalformed;
  const std::optional<std::string> id = in.Utf8();
  if (!in.Ok() || !id)
    return ReadResult::kMalformed;
  Message m;
  m.schema = schema;
  m.type = type;
  m.id = *id;
  switch (type) {
    case kHeartbeat:
      m.maxSchema = in.U32();
      // Version and revision came with later versions; a message may end before either.
      if (in.Ok() && !in.AtEnd())
        m.version = in.Utf8().value_or("");
      if (in.Ok() && !in.AtEnd())
        m.revision = in.Utf8().value_or("");
      break;
    case kStatus:
      for (const Field field : kStatusToDeGrid)
        Skip(in, field);
      m.deCall = in.Utf8();
      m.deGrid = in.Utf8();
      break;
    default:
      break;
  }
  if (!in.Ok())
    return ReadResult::kMalformed;
  message = std::move(m);
  return ReadResult::kMessage;
}

std::uint32_t AnswerSchema(const Message& fromClient) {
  const std::uint32_t schema = fromClient.type == kHeartbeat
                                   ? std::min(fromClient.maxSchema, kHighestSchema)
                                   : fromClient.schema;
  return std::clamp(schema, kLowestSchema, kHighestSchema);
}

std::vector<std::uint8_t> BuildLocation(std::uint32_t schema, std::string_view id,
                                        std::string_view locator) {
  Writer out;
  Header(schema, kLocation, id, out);
  out.Utf8("GRID:" + std::string(locator));
  return out.bytes;
}

std::vector<std::uint8_t> BuildReplay(std::uint32_t schema, std::string_view id) {
  Writer out;
  Header(schema, kReplay, id, out);
  return out.bytes;
}

std::vector<std::uint8_t> BuildClose(std::uint32_t schema, std::string_view id) {
  Writer out;
  Header(schema, kClose, id, out);
  return out.bytes;
}

}  // namespace fixloc::wsjtx
