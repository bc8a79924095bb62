/*
 * Builds the compact JSON text of a RelayReply: reply_head writes the status and the header object
 * into a string sized from json_string_size, and the body's string literal and closing brace
 * follow. The const overload copies the body into a string reserved once. The rvalue overload,
 * when every body byte is plain, takes over the body's own string and inserts the head in front of
 * it, so a large base64 body is not copied a second time. plain_char, json_string_size and
 * append_json_string must agree on which bytes escape and how long each escape is.
 */
#include <algorithm>

#include "relay/relay.hpp"

namespace tamber::relay {

namespace {

// Bytes 0x80 and above count as plain, so UTF-8 passes through unescaped; only control bytes, the
// quote and the backslash escape.
bool plain_char(unsigned char c) {
  return c >= 0x20 && c != '"' && c != '\\';
}

// The exact length append_json_string writes for text, quotes included: for a, a quote and byte
// 0x01 it is 2 + 1 + 2 + 6 = 11.
std::size_t json_string_size(std::string_view text) {
  std::size_t n = 2;
  for (unsigned char c : text) {
    if (plain_char(c)) {
      n += 1;
    } else if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' ||
               c == '\t') {
      n += 2;
    } else {
      n += 6;
    }
  }
  return n;
}

// Everything before the body's string.
std::string reply_head(const RelayReply& reply) {
  // 40 covers the fixed keys, braces and the status digits; each header adds its two literals plus
  // its colon and comma.
  std::size_t size = 40;
  for (const auto& [name, value] : reply.headers) {
    size += json_string_size(name) + json_string_size(value) + 2;
  }
  std::string out;
  out.reserve(size);
  out += "{\"status\":";
  out += std::to_string(reply.status);
  out += ",\"headers\":{";
  bool first = true;
  for (const auto& [name, value] : reply.headers) {
    if (!first) out += ',';
    first = false;
    append_json_string(out, name);
    out += ':';
    append_json_string(out, value);
  }
  out += "},\"body\":";
  return out;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // Plain bytes are copied in runs between escapes rather than one at a time.
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (plain_char(c)) continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

std::string reply_to_json(const RelayReply& reply) {
  std::string out = reply_head(reply);
  // Sized once: the body's copy may be most of the reply.
  out.reserve(out.size() + json_string_size(reply.body) + 1);
  append_json_string(out, reply.body);
  out += '}';
  return out;
}

std::string reply_to_json(RelayReply&& reply) {
  // A base64 body has only plain characters, so this normally holds; any other body takes the
  // copying overload.
  const bool plain = std::all_of(reply.body.begin(), reply.body.end(),
                                 [](char c) { return plain_char(static_cast<unsigned char>(c)); });
  if (!plain) return reply_to_json(static_cast<const RelayReply&>(reply));
  std::string head = reply_head(reply);
  head += '"';
  std::string out = std::move(reply.body);
  out.reserve(head.size() + out.size() + 2);  // a no-op when the worker left room
  // The head goes in front in one move of the body's bytes, inside the room reserved above.
  out.insert(0, head);
  out += "\"}";
  return out;
}

}  // namespace tamber::relay
