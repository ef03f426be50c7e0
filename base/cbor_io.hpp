// base/cbor_io.hpp
// The byte level of the stored-record encoding (CBOR): a buffered writer that emits heads, numbers
// and strings in their shortest form, and a streaming reader that decodes heads, strings and
// containers through a fixed buffer, counts nesting, and keeps the first error with its offset.
// Values and records are built on top of these in base/cbor.hpp. A Writer or Reader belongs to
// the one thread that uses it.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace base::cbor {

// What went wrong while reading; `text()` is the message shown to the user.
enum class ErrorKind : std::uint8_t {
  InvalidType,     // "invalid type: <found>, expected <what>"
  InvalidValue,    // "invalid value: <found>, expected <what>"
  InvalidLength,   // "invalid length <n>, expected <what>"
  MissingField,    // "missing field `name`"
  DuplicateField,  // "duplicate field `name`"
  UnknownVariant,  // "unknown variant `name`, expected ..."
  Custom,          // a message of a type's own reader
  Syntax,          // the codec's own errors ("trailing data", "EOF while parsing a value", ...)
  Io,              // the input failed
};

// The codec's own errors, raised while decoding the bytes; they carry the offset.
enum class SyntaxError : std::uint8_t {
  EofWhileParsingValue,
  EofWhileParsingArray,
  EofWhileParsingMap,
  LengthOutOfRange,
  InvalidUtf8,
  UnassignedType,
  UnexpectedCode,
  TrailingData,
  ArrayTooShort,
  ArrayTooLong,
  RecursionLimitExceeded,
  TooLarge,  // the values read would take more memory than the input's size allows
};

std::string_view syntax_text(SyntaxError e);

struct Error {
  ErrorKind kind = ErrorKind::Custom;
  std::string message;        // the text without the offset
  std::uint64_t offset = 0;   // where reading stopped (syntax errors only)
  std::error_code io;         // the failure of the input (Io only)

  // The full text: syntax errors get " at offset N" unless N is 0.
  std::string text() const;
};

// Where a Writer's bytes go.
class Sink {
 public:
  virtual ~Sink() = default;
  // Writes all of `bytes`, or returns the error that stopped it.
  virtual std::error_code write(std::span<const std::uint8_t> bytes) = 0;
};

// Where a Reader's bytes come from.
class Source {
 public:
  virtual ~Source() = default;
  // Reads up to buffer.size() bytes and returns how many; 0 means the input has ended.
  // A failure sets `error` (and returns 0).
  virtual std::size_t read(std::span<std::uint8_t> buffer, std::error_code& error) = 0;
  // How many bytes are left to read, when the source knows; readers use it only to size the
  // buffers of decoded values (never beyond what the remaining bytes could fill).
  virtual std::optional<std::uint64_t> remaining() const { return std::nullopt; }
};

// Collects the bytes in memory.
class VectorSink final : public Sink {
 public:
  std::vector<std::uint8_t> bytes;
  std::error_code write(std::span<const std::uint8_t> b) override {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return {};
  }
};

// Writes to an open file descriptor (not owned); retries short writes and interrupted calls.
class FileSink final : public Sink {
 public:
  explicit FileSink(int fd) : fd_(fd) {}
  std::error_code write(std::span<const std::uint8_t> bytes) override;

 private:
  int fd_;
};

// Reads from an open file descriptor (not owned).
class FileSource final : public Source {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  std::size_t read(std::span<std::uint8_t> buffer, std::error_code& error) override;
  // For a regular file, its size less the current position.
  std::optional<std::uint64_t> remaining() const override;

 private:
  int fd_;
};

// The head of one data item. Tags are heads too (major 6); readers of values skip them.
struct Head {
  std::uint8_t initial = 0;  // the initial byte
  std::uint8_t major = 0;    // 0 to 7
  bool indefinite = false;   // a string, array or map of indefinite length
  std::uint64_t arg = 0;     // value, length, count, tag number, simple value or float bits
};

// The half-precision bits whose value equals `f` exactly (both zeros and the half subnormals
// included), or -1 when there are none (NaN and infinities included).
constexpr int half_bits_if_exact(float f) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(f);
  const std::uint32_t sign = (bits >> 16) & 0x8000;
  const std::uint32_t exp = (bits >> 23) & 0xff;
  const std::uint32_t man = bits & 0x7fffff;
  if (exp == 0) return man == 0 ? static_cast<int>(sign) : -1;  // float subnormals are too small
  const int e = static_cast<int>(exp) - 127;
  if (e > 15 || e < -24) return -1;
  if (e >= -14) {
    if ((man & 0x1fff) != 0) return -1;
    return static_cast<int>(sign | static_cast<std::uint32_t>(e + 15) << 10 | man >> 13);
  }
  // A half subnormal: the value is a whole multiple of 2^-24.
  const int shift = -1 - e;  // 14 to 23
  const std::uint32_t full = man | 0x800000;
  if ((full & ((1u << shift) - 1)) != 0) return -1;
  return static_cast<int>(sign | full >> shift);
}

// The float of a half-precision value; NaN keeps its payload and becomes quiet.
constexpr float half_to_float(std::uint16_t h) {
  const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000) << 16;
  const std::uint32_t exp = (h >> 10) & 0x1f;
  const std::uint32_t man = h & 0x3ff;
  if (exp == 0x1f)
    return std::bit_cast<float>(sign | 0x7f800000 | (man != 0 ? 0x400000 | man << 13 : 0));
  if (exp == 0) {
    const float v = static_cast<float>(man) * 0x1p-24f;
    return sign != 0 ? -v : v;
  }
  return std::bit_cast<float>(sign | (exp + 112) << 23 | man << 13);
}

// The rules of a UTF-8 sequence that starts with byte `b`: the number of continuation bytes
// (-1 when `b` starts none) and the range of the first one (no overlong forms, no surrogates,
// nothing above U+10FFFF); later continuation bytes lie in 0x80..0xbf.
struct Utf8Lead {
  int need;
  std::uint8_t lo, hi;
};
constexpr Utf8Lead utf8_lead(std::uint8_t b) {
  if (b < 0x80) return {0, 0x80, 0xbf};
  if (b >= 0xc2 && b <= 0xdf) return {1, 0x80, 0xbf};
  if (b == 0xe0) return {2, 0xa0, 0xbf};
  if (b == 0xed) return {2, 0x80, 0x9f};
  if (b >= 0xe1 && b <= 0xef) return {2, 0x80, 0xbf};
  if (b == 0xf0) return {3, 0x90, 0xbf};
  if (b >= 0xf1 && b <= 0xf3) return {3, 0x80, 0xbf};
  if (b == 0xf4) return {3, 0x80, 0x8f};
  return {-1, 0, 0};
}

// How error messages describe a found integer or float item: "integer `-3`", "floating point `1.5`".
std::string describe_integer(const Head& h);
std::string describe_float(double v);

// Encoders of single items into memory that has room for them; each returns the end of what
// it wrote. The Writer and the block writes of long sequences share them.
namespace encode {

template <typename U>
inline void store_be(std::uint8_t* p, U v) {
  if constexpr (sizeof(U) == 2)
    v = __builtin_bswap16(v);
  else if constexpr (sizeof(U) == 4)
    v = __builtin_bswap32(v);
  else
    v = __builtin_bswap64(v);
  std::memcpy(p, &v, sizeof(U));
}

// The head of major type `major` with argument `v` in its shortest form (at most 9 bytes).
inline std::uint8_t* head(std::uint8_t* p, std::uint8_t major, std::uint64_t v) {
  const std::uint8_t m = static_cast<std::uint8_t>(major << 5);
  if (v < 24) {
    p[0] = static_cast<std::uint8_t>(m | v);
    return p + 1;
  }
  if (v <= 0xff) {
    p[0] = m | 24;
    p[1] = static_cast<std::uint8_t>(v);
    return p + 2;
  }
  if (v <= 0xffff) {
    p[0] = m | 25;
    store_be<std::uint16_t>(p + 1, static_cast<std::uint16_t>(v));
    return p + 3;
  }
  if (v <= 0xffffffff) {
    p[0] = m | 26;
    store_be<std::uint32_t>(p + 1, static_cast<std::uint32_t>(v));
    return p + 5;
  }
  p[0] = m | 27;
  store_be<std::uint64_t>(p + 1, v);
  return p + 9;
}

// A signed integer: major type 0 when not negative, else major type 1 with -1 - v.
inline std::uint8_t* integer(std::uint8_t* p, std::int64_t v) {
  return v >= 0 ? head(p, 0, static_cast<std::uint64_t>(v)) : head(p, 1, static_cast<std::uint64_t>(-1 - v));
}

// Half precision when exact, else single; NaN as f9 7e 00, infinities as f9 7c 00 / f9 fc 00
// (at most 5 bytes).
inline std::uint8_t* f32(std::uint8_t* p, float v) {
  const int half = half_bits_if_exact(v);
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
  if (half >= 0) {
    p[0] = 0xf9;
    p[1] = static_cast<std::uint8_t>(half >> 8);
    p[2] = static_cast<std::uint8_t>(half);
    return p + 3;
  }
  if ((bits & 0x7f800000) == 0x7f800000) {
    p[0] = 0xf9;
    p[1] = (bits & 0x7fffff) != 0 ? 0x7e : (bits >> 31) != 0 ? 0xfc : 0x7c;
    p[2] = 0;
    return p + 3;
  }
  p[0] = 0xfa;
  store_be<std::uint32_t>(p + 1, bits);
  return p + 5;
}

// As a float when the double converts to one exactly (or is not finite), else double
// precision (at most 9 bytes).
inline std::uint8_t* f64(std::uint8_t* p, double v) {
  if (!std::isfinite(v) || static_cast<double>(static_cast<float>(v)) == v) return f32(p, static_cast<float>(v));
  p[0] = 0xfb;
  store_be<std::uint64_t>(p + 1, std::bit_cast<std::uint64_t>(v));
  return p + 9;
}

}  // namespace encode

// Decoders of single items from memory, for the fast paths of long sequences.
namespace decode {

// The 8 bytes at p as a little-endian number (the first byte lowest).
inline std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// The big-endian number in the n (1, 2, 4 or 8) bytes at p.
inline std::uint64_t load_be(const std::uint8_t* p, std::size_t n) {
  switch (n) {
    case 1: return p[0];
    case 2: {
      std::uint16_t v;
      std::memcpy(&v, p, 2);
      return __builtin_bswap16(v);
    }
    case 4: {
      std::uint32_t v;
      std::memcpy(&v, p, 4);
      return __builtin_bswap32(v);
    }
    default: {
      std::uint64_t v;
      std::memcpy(&v, p, 8);
      return __builtin_bswap64(v);
    }
  }
}

}  // namespace decode

// Appends data items to a Sink through a fixed buffer. The sink receives whole buffers of
// kBufferSize bytes (so file writes stay aligned) and, at flush(), the rest. Writing never stops
// halfway through an item on its own: when the sink fails, the error is kept, nothing more
// reaches the sink, and `failed()` lets long loops stop early; flush() returns the error. Bytes
// still buffered when the writer goes away without flush() are lost.
class Writer {
 public:
  static constexpr std::size_t kBufferSize = 8192;
  // The most that one item or block may ask room for.
  static constexpr std::size_t kMaxReserve = 4096;

  explicit Writer(Sink& sink);
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void write_uint(std::uint64_t v) { write_head(0, v); }
  void write_int(std::int64_t v) { used_ = static_cast<std::size_t>(encode::integer(reserve(9), v) - buffer_.get()); }
  void write_bool(bool v) { write_byte(v ? 0xf5 : 0xf4); }
  void write_null() { write_byte(0xf6); }
  void write_float(float v) { used_ = static_cast<std::size_t>(encode::f32(reserve(5), v) - buffer_.get()); }
  void write_double(double v) { used_ = static_cast<std::size_t>(encode::f64(reserve(9), v) - buffer_.get()); }
  void write_text(std::string_view s) { write_string(3, s.data(), s.size()); }
  void write_bytes(std::span<const std::uint8_t> b) { write_string(2, b.data(), b.size()); }
  void write_array_header(std::uint64_t count) { write_head(4, count); }
  void write_map_header(std::uint64_t count) { write_head(5, count); }
  // The head of major type `major` with argument `v`, in its shortest form.
  void write_head(std::uint8_t major, std::uint64_t v) {
    used_ = static_cast<std::size_t>(encode::head(reserve(9), major, v) - buffer_.get());
  }
  // Bytes that already form data items.
  void write_raw(std::span<const std::uint8_t> bytes) { write_chunk(bytes.data(), bytes.size()); }
  // Lets `fill(uint8_t* p)` write at most `max` (<= kMaxReserve) bytes straight into the buffer
  // and return the end of what it wrote: the fast path of long runs of small items.
  template <typename F>
  void write_block(std::size_t max, F&& fill) {
    used_ = static_cast<std::size_t>(fill(reserve(max)) - buffer_.get());
  }

  // Hands the buffered bytes to the sink; returns the first error of the sink, if any.
  std::error_code flush();
  bool failed() const { return static_cast<bool>(error_); }
  const std::error_code& error() const { return error_; }

 private:
  void write_byte(std::uint8_t b) {
    *reserve(1) = b;
    used_ += 1;
  }
  void write_string(std::uint8_t major, const void* data, std::size_t n) {
    write_head(major, n);
    write_chunk(data, n);
  }
  void write_chunk(const void* data, std::size_t n) {
    if (n <= kMaxReserve) {
      std::memcpy(reserve(n), data, n);
      used_ += n;
    } else {
      write_large(data, n);
    }
  }
  // Room for n <= kMaxReserve bytes at the end of the buffer. The buffer holds kBufferSize plus
  // kMaxReserve bytes; a full kBufferSize goes to the sink before more room is handed out.
  std::uint8_t* reserve([[maybe_unused]] std::size_t n) {
    if (used_ >= kBufferSize) [[unlikely]]
      drain_full();
    return buffer_.get() + used_;
  }
  // Sends the first kBufferSize bytes and keeps the rest.
  void drain_full();
  void write_large(const void* data, std::size_t n);
  // Hands `n` bytes to the sink unless it has failed before.
  void send(const std::uint8_t* data, std::size_t n);

  Sink& sink_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t used_ = 0;
  std::error_code error_;
};

// An open array or map. Maps count entries (key and value).
struct Container {
  std::uint64_t remaining = 0;  // entries still to come (definite length)
  bool indefinite = false;
  bool map = false;
};

// Decodes data items from memory or from a Source through a fixed buffer. The first error is
// kept (later ones are dropped) and every operation returns false from then on, so callers
// simply pass `false` upwards. Offsets count bytes from the start of the input.
class Reader {
 public:
  static constexpr std::size_t kBufferSize = 8192;
  static constexpr int kNestingLimit = 128;
  // No single string, array or map may claim this many bytes or elements.
  static constexpr std::uint64_t kMaxLength = std::uint64_t{1} << 62;

  explicit Reader(std::span<const std::uint8_t> input);
  // Reads through a buffer of `buffer_size` (at least 16) bytes: a large one for a large file
  // takes fewer calls of the source.
  explicit Reader(Source& source, std::size_t buffer_size = kBufferSize);
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  bool failed() const { return failed_; }
  const Error& error() const { return error_; }
  std::uint64_t offset() const { return base_offset_ + static_cast<std::uint64_t>(cur_ - begin_); }
  // Bytes known to be left in the input (0 when the source does not say).
  std::uint64_t bytes_left() const { return known_end_ > offset() ? known_end_ - offset() : 0; }

  // The memory that the values of one input may take: kMemoryPerByte bytes for every byte of
  // the input (of the whole input when its length is known, else of what has been read so
  // far) plus kMemoryAllowance. Codecs charge what they make room for (the elements of every
  // sequence, each map entry) before they take it, so a short input cannot make the reader
  // take much more memory than its own size, whatever its counts and however many of its
  // elements are one-byte nulls that stand for large values.
  static constexpr std::uint64_t kMemoryPerByte = 16;
  static constexpr std::uint64_t kMemoryAllowance = std::uint64_t{1} << 20;
  std::uint64_t memory_budget() const { return kMemoryAllowance + kMemoryPerByte * std::max(known_end_, offset()); }
  std::uint64_t memory_charged() const { return charged_; }
  // Charges `bytes` about to be allocated; beyond the budget fails with "too large" (and the
  // bytes are not charged).
  // Whether charge(bytes) would succeed now.
  bool can_charge(std::uint64_t bytes) const {
    const std::uint64_t budget = memory_budget();
    return charged_ <= budget && bytes <= budget - charged_;
  }
  [[nodiscard]] bool charge(std::uint64_t bytes) {
    const std::uint64_t budget = memory_budget();
    if (charged_ <= budget && bytes <= budget - charged_) [[likely]] {
      charged_ += bytes;
      return true;
    }
    return fail_syntax(SyntaxError::TooLarge);
  }

  // The next byte without consuming it; false at the end of the input (and on an input failure,
  // which is then the error).
  bool peek(std::uint8_t& b) {
    if (cur_ == end_ && !refill(1)) return false;
    b = *cur_;
    return true;
  }
  // As peek, but the end of the input is the error "EOF while parsing a value".
  bool peek_value(std::uint8_t& b) {
    if (peek(b)) return true;
    return fail_eof(SyntaxError::EofWhileParsingValue);
  }
  // Consumes one byte that peek() has shown.
  void consume() { ++cur_; }
  // The bytes already in the buffer from the current position on (fast paths of codecs that
  // recognise a whole small item there; they then consume it with advance()).
  std::span<const std::uint8_t> buffered() const { return {cur_, static_cast<std::size_t>(end_ - cur_)}; }
  void advance(std::size_t n) { cur_ += n; }

  // Consumes one head. Fails on the end of the input, on reserved additional information and
  // simple values ("unassigned type") and on a break where an item must stand ("unexpected code").
  [[gnu::always_inline]] bool read_head(Head& h) {
    if (end_ - cur_ >= 9) [[likely]] {
      const std::uint8_t b = *cur_;
      const std::uint8_t info = b & 31;
      const std::uint8_t major = b >> 5;
      h.initial = b;
      h.major = major;
      h.indefinite = false;
      if (info < 24 && (major != 7 || info >= 20)) {
        cur_ += 1;
        h.arg = info;
        return true;
      }
      if (info >= 24 && info < 28 && (major != 7 || info != 24)) {
        const std::size_t n = std::size_t{1} << (info - 24);
        h.arg = load_be(cur_ + 1, n);
        cur_ += 1 + n;
        return true;
      }
    }
    return read_head_slow(h);
  }

  // Runs `read()` for the item at the current position, first skipping any tags in front of
  // it; each tag holds one nesting level while its item is read.
  template <typename F>
  [[gnu::always_inline]] bool value(F&& read) {
    if ((cur_ != end_ || refill(1)) && (*cur_ & 0xe0) == 0xc0) [[unlikely]]
      return tagged(read);
    return read();
  }

  // Opens the array or map whose head is `h`: checks its length and takes a nesting level.
  bool open(const Head& h, Container& c) {
    c.map = h.major == 5;
    c.indefinite = h.indefinite;
    c.remaining = h.arg;
    if (!h.indefinite && h.arg >= kMaxLength) return fail_syntax(SyntaxError::LengthOutOfRange);
    if (--depth_left_ == 0) return fail_syntax(SyntaxError::RecursionLimitExceeded);
    return true;
  }
  // Whether another element (or map entry) follows; a break is left in place for close().
  bool next(Container& c, bool& more) {
    if (!c.indefinite) {
      more = c.remaining != 0;
      c.remaining -= more;
      return true;
    }
    if (cur_ == end_ && !refill(1))
      return fail_eof(c.map ? SyntaxError::EofWhileParsingMap : SyntaxError::EofWhileParsingArray);
    more = *cur_ != 0xff;
    return true;
  }
  // Ends the container: a definite one must have no element left, an indefinite one must end
  // with a break here; anything else is "trailing data". Gives the nesting level back.
  bool close(Container& c) {
    ++depth_left_;
    if (!c.indefinite) {
      if (c.remaining != 0) return fail_syntax(SyntaxError::TrailingData);
      return true;
    }
    if (cur_ == end_ && !refill(1))
      return fail_eof(c.map ? SyntaxError::EofWhileParsingMap : SyntaxError::EofWhileParsingArray);
    if (*cur_++ != 0xff) return fail_syntax(SyntaxError::TrailingData);
    return true;
  }

  // Reads the content of the text or byte string whose head is `h` (definite or indefinite),
  // handing it to `chunk(const uint8_t*, size_t)` piece by piece. Text must be valid UTF-8
  // ("invalid UTF-8" with the offset of the first bad sequence, once the string has ended).
  template <typename F>
  bool read_string(const Head& h, F&& chunk);
  // Reads a text or byte string whose head is `h` into `out`.
  bool read_string_into(const Head& h, std::string& out);
  // Reads the string whose head is `h` and finds it among `names` (bytes compared exactly):
  // `index` is its position or names.size(). With `keep`, an unmatched string's first bytes
  // are stored there for an error message.
  bool match_name(const Head& h, std::span<const std::string_view> names, std::size_t& index,
                  std::string* keep = nullptr);
  // As match_name, trying names[guess] first (a record's fields usually come in their declared
  // order, so the field after the last one read is the likely next key).
  bool match_name_from(const Head& h, std::span<const std::string_view> names, std::size_t guess,
                       std::size_t& index) {
    if (!h.indefinite && guess < names.size() && names[guess].size() == h.arg &&
        h.arg <= static_cast<std::uint64_t>(end_ - cur_)) {
      const std::string_view name = names[guess];
      std::size_t k = 0;
      while (k < name.size() && static_cast<std::uint8_t>(name[k]) == cur_[k]) ++k;
      if (k == name.size()) {
        index = guess;
        cur_ += name.size();
        return true;
      }
    }
    return match_name(h, names, index);
  }

  // Reads and drops one item of any kind, checking that it is well formed.
  bool skip();
  // Checks that the input ends here; one more byte is "trailing data".
  bool end();

  // Error helpers: each records the error (unless one is already kept) and returns false.
  bool fail(ErrorKind kind, std::string message);
  bool fail_syntax(SyntaxError e) { return fail_syntax_at(e, offset()); }
  bool fail_syntax_at(SyntaxError e, std::uint64_t at);
  bool fail_eof(SyntaxError e);
  // "invalid type: <the item of h>, expected <expected>". Reads the rest of a string item (to
  // describe it); an array or map takes a nesting level first, as reading it would.
  bool invalid_type(const Head& h, std::string_view expected);
  bool invalid_value(std::string_view found, std::string_view expected);
  bool invalid_length(std::uint64_t n, std::string_view expected);

 private:
  template <typename F>
  bool tagged(F& read) {
    Head h;
    if (!read_head(h)) return false;
    if (--depth_left_ == 0) return fail_syntax(SyntaxError::RecursionLimitExceeded);
    const bool ok = value(read);
    ++depth_left_;
    return ok;
  }
  bool read_head_slow(Head& h);
  static std::uint64_t load_be(const std::uint8_t* p, std::size_t n) { return decode::load_be(p, n); }
  bool read_argument(std::uint8_t info, std::uint64_t& out);
  // Makes at least n (<= 16) bytes available; false at the end of the input or on a failure.
  bool refill(std::size_t n);
  bool skip_rest(const Head& h);

  // Tracks UTF-8 validity across the pieces of one string.
  struct Utf8 {
    std::uint8_t need = 0;               // continuation bytes still expected
    std::uint8_t lo = 0x80, hi = 0xbf;   // range of the next continuation byte
    bool bad = false;
    std::uint64_t seq_start = 0;         // offset of the current sequence's first byte
    std::uint64_t bad_at = 0;            // offset of the first invalid sequence
    void feed(const std::uint8_t* p, std::size_t n, std::uint64_t at);
    void finish() {
      if (need != 0 && !bad) {
        bad = true;
        bad_at = seq_start;
      }
    }
  };

  const std::uint8_t* begin_ = nullptr;  // start of the buffer (or of the input in memory)
  const std::uint8_t* cur_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  std::uint64_t base_offset_ = 0;        // input offset of begin_
  std::uint64_t known_end_ = 0;          // the input's length when known, else 0
  Source* source_ = nullptr;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t buffer_size_ = 0;
  bool at_end_ = false;
  bool failed_ = false;
  int depth_left_ = kNestingLimit;
  std::uint64_t charged_ = 0;  // memory charged so far, never beyond the budget
  Error error_;
};

template <typename F>
bool Reader::read_string(const Head& h, F&& chunk) {
  const bool text = h.major == 3;
  Utf8 utf8;
  auto body = [&](std::uint64_t len) {
    if (len >= kMaxLength) return fail_syntax(SyntaxError::LengthOutOfRange);
    while (len != 0) {
      if (cur_ == end_ && !refill(1)) return fail_eof(SyntaxError::EofWhileParsingValue);
      const std::size_t n = static_cast<std::size_t>(
          std::min<std::uint64_t>(len, static_cast<std::uint64_t>(end_ - cur_)));
      if (text && !utf8.bad) utf8.feed(cur_, n, offset());
      chunk(cur_, n);
      cur_ += n;
      len -= n;
    }
    return true;
  };
  if (!h.indefinite) {
    if (!body(h.arg)) return false;
  } else {
    for (;;) {
      if (cur_ == end_ && !refill(1)) return fail_eof(SyntaxError::EofWhileParsingValue);
      const std::uint8_t b = *cur_++;
      if (b == 0xff) break;
      if ((b >> 5) != h.major || (b & 31) > 27) return fail_syntax(SyntaxError::UnexpectedCode);
      std::uint64_t len = 0;
      if (!read_argument(b & 31, len) || !body(len)) return false;
    }
  }
  if (text) {
    utf8.finish();
    if (utf8.bad) return fail_syntax_at(SyntaxError::InvalidUtf8, utf8.bad_at);
  }
  return true;
}

}  // namespace base::cbor
