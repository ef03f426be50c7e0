/*
 * Implements the out-of-line half of the codec: error texts, sinks and sources over POSIX file
 * descriptors, the Writer's draining of its fixed buffer, and the Reader's refilling, slow head
 * decoding, UTF-8 checking, name matching, skipping and error recording. Every Reader decoder
 * reads through the window begin_/cur_/end_. refill() slides that window over the source, and
 * base_offset_ keeps offset() counting from the start of the input. Once failed_ is set, the first
 * Error stays and later failures only return false.
 */
#include "base/cbor_io.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>

namespace base::cbor {

// Each enumerator has its own fixed text; the fallback after the switch is reached only by a value
// outside the enumeration.
std::string_view syntax_text(SyntaxError e) {
  switch (e) {
    case SyntaxError::EofWhileParsingValue: return "EOF while parsing a value";
    case SyntaxError::EofWhileParsingArray: return "EOF while parsing an array";
    case SyntaxError::EofWhileParsingMap: return "EOF while parsing a map";
    case SyntaxError::LengthOutOfRange: return "length out of range";
    case SyntaxError::InvalidUtf8: return "invalid UTF-8";
    case SyntaxError::UnassignedType: return "unassigned type";
    case SyntaxError::UnexpectedCode: return "unexpected code";
    case SyntaxError::TrailingData: return "trailing data";
    case SyntaxError::ArrayTooShort: return "array too short";
    case SyntaxError::ArrayTooLong: return "array too long";
    case SyntaxError::RecursionLimitExceeded: return "recursion limit exceeded";
    case SyntaxError::TooLarge: return "too large for the size of the input";
  }
  return "unknown error";
}

std::string Error::text() const {
  // An offset of 0 is left out of the text, so a syntax error there shows only its message.
  if (kind == ErrorKind::Syntax && offset != 0) return message + " at offset " + std::to_string(offset);
  return message;
}

// ::write may take fewer bytes than asked, so the loop advances the span by what was written and
// retries interrupted calls; any other failure returns errno as a system error.
std::error_code FileSink::write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return {errno, std::system_category()};
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

// Interrupted reads are retried; a return of 0 is end of input under the Source contract, and a
// failure also returns 0 but sets `error`.
std::size_t FileSource::read(std::span<std::uint8_t> buffer, std::error_code& error) {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    error = {errno, std::system_category()};
    return 0;
  }
}

// Only a regular file has a meaningful size. A position past the end, after a seek beyond it,
// gives nullopt instead of a wrapped difference.
std::optional<std::uint64_t> FileSource::remaining() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const off_t pos = ::lseek(fd_, 0, SEEK_CUR);
  if (pos < 0 || pos > st.st_size) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size - pos);
}

std::string describe_integer(const Head& h) {
  if (h.major == 0) return "integer `" + std::to_string(h.arg) + "`";
  // The value is -1 - arg, which may lie below the 64-bit range.
  if (h.arg != std::numeric_limits<std::uint64_t>::max()) return "integer `-" + std::to_string(h.arg + 1) + "`";
  return "integer `-18446744073709551616`";
}

std::string describe_float(double v) {
  std::string s;
  if (std::isnan(v)) {
    s = "NaN";
  } else if (std::isinf(v)) {
    s = v < 0 ? "-inf" : "inf";
  } else {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    s.assign(buf, r.ptr);
    // to_chars gives the shortest round-trip form, so 1.0 prints as "1" and gets ".0"; forms with
    // a point or exponent are left as they are.
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
  }
  return "floating point `" + s + "`";
}

// ---- Writer ----

Writer::Writer(Sink& sink) : sink_(sink), buffer_(new std::uint8_t[kBufferSize + kMaxReserve]) {}

void Writer::send(const std::uint8_t* data, std::size_t n) {
  // After the first sink error nothing more is sent, so error_ keeps that first error.
  if (n != 0 && !error_) error_ = sink_.write({data, n});
}

// Precondition: used_ >= kBufferSize. For example, used_ 8200 sends 8192 bytes and moves the 8
// extra bytes to the front.
void Writer::drain_full() {
  send(buffer_.get(), kBufferSize);
  used_ -= kBufferSize;
  std::memmove(buffer_.get(), buffer_.get() + kBufferSize, used_);
}

void Writer::write_large(const void* data, std::size_t n) {
  // Top the buffer up to a whole buffer, send whole buffers' worth straight from `data`, and
  // keep the rest.
  auto p = static_cast<const std::uint8_t*>(data);
  // Draining first keeps kBufferSize - used_ from wrapping when an earlier reserve left used_
  // above kBufferSize.
  if (used_ >= kBufferSize) drain_full();
  const std::size_t top = std::min(n, kBufferSize - used_);
  std::memcpy(buffer_.get() + used_, p, top);
  used_ += top;
  p += top;
  n -= top;
  // Data that fits without filling the buffer stays buffered; nothing reaches the sink.
  if (used_ < kBufferSize) return;
  send(buffer_.get(), kBufferSize);
  // Trace: used_ 100, n 20000 gives top 8092 and n 11908; one buffer is sent, then 8192 bytes
  // straight from `data`; 3716 bytes are kept, and used_ becomes 3716.
  const std::size_t whole = n - n % kBufferSize;
  send(p, whole);
  std::memcpy(buffer_.get(), p + whole, n - whole);
  used_ = n - whole;
}

std::error_code Writer::flush() {
  send(buffer_.get(), used_);
  // The buffer is emptied even when the sink has failed; the kept error is returned.
  used_ = 0;
  return error_;
}

// ---- Reader ----

Reader::Reader(std::span<const std::uint8_t> input)
    : begin_(input.data()), cur_(input.data()), end_(input.data() + input.size()), known_end_(input.size()),
      at_end_(true) {}

Reader::Reader(Source& source, std::size_t buffer_size)
    : source_(&source),
      buffer_(new std::uint8_t[std::max<std::size_t>(buffer_size, 16)]),
      buffer_size_(std::max<std::size_t>(buffer_size, 16)) {
  begin_ = cur_ = end_ = buffer_.get();
  // The window starts empty and at_end_ false, so the first read_head refills. An unknown length
  // counts as 0 in bytes_left() and memory_budget().
  known_end_ = source.remaining().value_or(0);
}

bool Reader::refill(std::size_t n) {
  if (static_cast<std::size_t>(end_ - cur_) >= n) return true;
  // A memory reader has no source and at_end_ set, so it can never refill; after an input failure
  // or end of input the source is not called again.
  if (source_ == nullptr || at_end_ || failed_) return false;
  std::uint8_t* buf = buffer_.get();
  std::size_t have = static_cast<std::size_t>(end_ - cur_);
  if (cur_ != buf) {
    std::memmove(buf, cur_, have);
    // The consumed bytes move into base_offset_, so offset() is unchanged by the compaction.
    base_offset_ += static_cast<std::uint64_t>(cur_ - begin_);
    begin_ = cur_ = buf;
    end_ = buf + have;
  }
  while (have < n) {
    std::error_code ec;
    const std::size_t got = source_->read({buf + have, buffer_size_ - have}, ec);
    if (ec) {
      Error e;
      e.kind = ErrorKind::Io;
      e.message = ec.message();
      e.io = ec;
      // An earlier error is kept, but failed_ is set either way.
      if (!failed_) error_ = std::move(e);
      failed_ = true;
      return false;
    }
    if (got == 0) {
      at_end_ = true;
      return false;
    }
    have += got;
    end_ += got;
  }
  return true;
}

bool Reader::read_argument(std::uint8_t info, std::uint64_t& out) {
  if (info < 24) {
    out = info;
    return true;
  }
  // Info 24 to 27 means 1, 2, 4 or 8 argument bytes; for example, info 25 reads a 2-byte
  // big-endian number. Callers pass info < 28.
  const std::size_t n = std::size_t{1} << (info - 24);
  if (static_cast<std::size_t>(end_ - cur_) < n && !refill(n)) return fail_eof(SyntaxError::EofWhileParsingValue);
  out = load_be(cur_, n);
  cur_ += n;
  return true;
}

// Takes every head the inline read_head does not: heads within 9 bytes of the buffer end, reserved
// codes, breaks and indefinite lengths.
bool Reader::read_head_slow(Head& h) {
  if (cur_ == end_ && !refill(1)) return fail_eof(SyntaxError::EofWhileParsingValue);
  const std::uint8_t b = *cur_++;
  const std::uint8_t info = b & 31;
  h.initial = b;
  h.major = b >> 5;
  h.indefinite = false;
  h.arg = 0;
  if (h.major == 7) {
    if (info == 31) return fail_syntax(SyntaxError::UnexpectedCode);
    // Major 7 accepts info 20 to 23 (false, true, null, undefined) with arg the info, and 25 to 27
    // with arg the float bits; one-byte simple values (24) and 28 to 30 are unassigned.
    if (info < 20 || info == 24 || info >= 28) return fail_syntax(SyntaxError::UnassignedType);
    if (info < 24) {
      h.arg = info;
      return true;
    }
    return read_argument(info, h.arg);
  }
  if (info < 24) {
    h.arg = info;
    return true;
  }
  if (info < 28) return read_argument(info, h.arg);
  // Only byte strings, text, arrays and maps may be indefinite; info 28 to 30, or 31 on majors 0,
  // 1 and 6, are unassigned.
  if (info == 31 && h.major >= 2 && h.major <= 5) {
    h.indefinite = true;
    return true;
  }
  return fail_syntax(SyntaxError::UnassignedType);
}

// `at` is the input offset of p[0]. The state carries over between calls because a chunk boundary
// can split a sequence.
void Reader::Utf8::feed(const std::uint8_t* p, std::size_t n, std::uint64_t at) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t b = p[i];
    if (need == 0) {
      if (b < 0x80) continue;
      const Utf8Lead lead = utf8_lead(b);
      if (lead.need < 0) {
        bad = true;
        bad_at = at + i;
        return;
      }
      seq_start = at + i;
      need = static_cast<std::uint8_t>(lead.need);
      lo = lead.lo;
      hi = lead.hi;
    } else {
      if (b < lo || b > hi) {
        bad = true;
        // The error points at the sequence's lead byte, not at the bad continuation byte.
        bad_at = seq_start;
        return;
      }
      // Only the first continuation byte has the narrowed range; later ones take the full 0x80 to
      // 0xbf.
      lo = 0x80;
      hi = 0xbf;
      --need;
    }
  }
}

bool Reader::read_string_into(const Head& h, std::string& out) {
  out.clear();
  // The reservation is capped at 64 KiB, so a large claimed length allocates no more before its
  // bytes actually arrive.
  if (!h.indefinite) out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(h.arg, 64 * 1024)));
  return read_string(h, [&](const std::uint8_t* p, std::size_t n) { out.append(reinterpret_cast<const char*>(p), n); });
}

bool Reader::match_name(const Head& h, std::span<const std::string_view> names, std::size_t& index,
                        std::string* keep) {
  index = names.size();
  if (!h.indefinite && h.arg <= static_cast<std::uint64_t>(end_ - cur_)) {
    // The whole string is in the buffer: compare in place. A name is valid UTF-8, so an equal
    // text needs no further check.
    const auto n = static_cast<std::size_t>(h.arg);
    // On a miss cur_ has not moved, so the general path below reads the same string again.
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i].size() == n && std::memcmp(names[i].data(), cur_, n) == 0) {
        index = i;
        cur_ += n;
        return true;
      }
    }
  }
  std::size_t longest = 0;
  for (const auto& name : names) longest = std::max(longest, name.size());
  // The buffer keeps one byte more than the longest name. With `keep` it keeps at least 257 bytes
  // for the message; for names "id" and "name" without keep, it keeps 5.
  const std::size_t cap = std::max<std::size_t>(longest, keep != nullptr ? 256 : 0) + 1;
  std::string buf;
  std::uint64_t total = 0;
  if (!read_string(h, [&](const std::uint8_t* p, std::size_t n) {
        if (buf.size() < cap) buf.append(reinterpret_cast<const char*>(p), std::min(n, cap - buf.size()));
        total += n;
      }))
    return false;
  // A string longer than every name is never compared, so a truncated buffer cannot match a name
  // by its prefix.
  if (total <= longest) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == buf) {
        index = i;
        return true;
      }
    }
  }
  // `index` stays names.size() to signal no match; success here only means the string was well
  // formed.
  if (keep != nullptr) *keep = std::move(buf);
  return true;
}

bool Reader::skip() {
  Head h;
  return read_head(h) && skip_rest(h);
}

bool Reader::skip_rest(const Head& h) {
  // Majors 0, 1 and 7 carry everything in the head already read.
  switch (h.major) {
    case 2:
    case 3: return read_string(h, [](const std::uint8_t*, std::size_t) {});
    case 4:
    case 5: {
      Container c;
      if (!open(h, c)) return false;
      for (;;) {
        bool more = false;
        if (!next(c, more)) return false;
        if (!more) break;
        if (!skip()) return false;
        // A map entry is a key followed by a value, so two items are skipped.
        if (c.map && !skip()) return false;
      }
      return close(c);
    }
    case 6: {
      // A tag takes a nesting level like a container, so deep tag chains hit the same limit; the
      // level is given back whatever the result.
      if (--depth_left_ == 0) return fail_syntax(SyntaxError::RecursionLimitExceeded);
      const bool ok = skip();
      ++depth_left_;
      return ok;
    }
    default: return true;
  }
}

bool Reader::end() {
  if (failed_) return false;
  // refill() fails both at end of input and on an input failure; only the first is success.
  if (cur_ == end_ && !refill(1)) return !failed_;
  // Stepping past the extra byte puts the reported offset just after it.
  ++cur_;
  return fail_syntax(SyntaxError::TrailingData);
}

bool Reader::fail(ErrorKind kind, std::string message) {
  if (!failed_) {
    error_ = Error{};
    error_.kind = kind;
    error_.message = std::move(message);
    failed_ = true;
  }
  return false;
}

bool Reader::fail_syntax_at(SyntaxError e, std::uint64_t at) {
  if (!failed_) {
    error_ = Error{};
    error_.kind = ErrorKind::Syntax;
    error_.message = syntax_text(e);
    error_.offset = at;
    failed_ = true;
  }
  return false;
}

bool Reader::fail_eof(SyntaxError e) {
  // The offset is the end of all bytes buffered so far, that is, where the input ran out, not
  // cur_.
  return fail_syntax_at(e, base_offset_ + static_cast<std::uint64_t>(end_ - begin_));
}

namespace {

// A text as an error message quotes it: between double quotes, with escapes.
std::string quoted(std::string_view s, bool truncated) {
  std::string out = "\"";
  for (const char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  // The ellipsis goes inside the closing quote.
  if (truncated) out += "...";
  return out + "\"";
}

}  // namespace

bool Reader::invalid_type(const Head& h, std::string_view expected) {
  std::string found;
  switch (h.major) {
    case 0:
    case 1: found = describe_integer(h); break;
    case 2:
      // A byte string is read through, which checks its framing, but its content is not shown.
      if (!read_string(h, [](const std::uint8_t*, std::size_t) {})) return false;
      found = "byte array";
      break;
    case 3: {
      constexpr std::size_t kShown = 64;
      std::string s;
      std::uint64_t total = 0;
      if (!read_string(h, [&](const std::uint8_t* p, std::size_t n) {
            // At most 64 bytes are kept; total counts all bytes, so a longer string gets the "..."
            // marker.
            if (s.size() < kShown) s.append(reinterpret_cast<const char*>(p), std::min(n, kShown - s.size()));
            total += n;
          }))
        return false;
      found = "string " + quoted(s, total > s.size());
      break;
    }
    case 4:
    case 5: {
      Container c;
      // open() checks the length and takes a nesting level; the elements are not read.
      if (!open(h, c)) return false;
      found = h.major == 4 ? "sequence" : "map";
      break;
    }
    case 6: found = "tag"; break;
    default:
      switch (h.initial) {
        case 0xf4: found = "boolean `false`"; break;
        case 0xf5: found = "boolean `true`"; break;
        case 0xf9: found = describe_float(half_to_float(static_cast<std::uint16_t>(h.arg))); break;
        case 0xfa: found = describe_float(std::bit_cast<float>(static_cast<std::uint32_t>(h.arg))); break;
        case 0xfb: found = describe_float(std::bit_cast<double>(h.arg)); break;
        // read_head lets through only f4 to f7 and f9 to fb here, so the default covers f6 and f7.
        default: found = "null"; break;
      }
  }
  std::string msg = "invalid type: ";
  msg += found;
  msg += ", expected ";
  msg += expected;
  return fail(ErrorKind::InvalidType, std::move(msg));
}

bool Reader::invalid_value(std::string_view found, std::string_view expected) {
  std::string msg = "invalid value: ";
  msg += found;
  msg += ", expected ";
  msg += expected;
  return fail(ErrorKind::InvalidValue, std::move(msg));
}

bool Reader::invalid_length(std::uint64_t n, std::string_view expected) {
  // For example, invalid_length(3, "2 elements") gives "invalid length 3, expected 2 elements".
  std::string msg = "invalid length " + std::to_string(n) + ", expected ";
  msg += expected;
  return fail(ErrorKind::InvalidLength, std::move(msg));
}

}  // namespace base::cbor
