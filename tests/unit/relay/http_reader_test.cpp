// The response reader's framing over plain strings: whole, a byte at a time, and failing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "gzip_fixture.hpp"
#include "relay/http_reader.hpp"

namespace {

using namespace tamber::relay;
using tamber::testing::gzip;

// Hands out `bytes`, at most `step` at a time; a read that starts at `fails_at` fails, and reads
// never cross it.
class StringSource final : public ByteSource {
 public:
  // The SIZE_MAX defaults let one read return everything and keep any read from failing.
  explicit StringSource(std::string bytes, std::size_t step = SIZE_MAX,
                        std::size_t fails_at = SIZE_MAX)
      : bytes_(std::move(bytes)), step_(step), fails_at_(fails_at) {}

  // Returns min(size, step_, end - pos_) bytes. Once pos_ reaches the data's end below fails_at_,
  // that is 0, which the reader takes as the peer closing, as the "nothing at all" case shows.
  std::expected<std::size_t, std::string> read(char* buf, std::size_t size) override {
    // The reader must never ask for zero bytes, since a zero result already means end of stream.
    EXPECT_GT(size, 0u);
    // With fails_at_ at the data's size, a read after the last byte fails instead of returning 0,
    // so any reading past a response's end surfaces as an error. For "abc" with step 2 and
    // fails_at 2, the first read gives "ab" and the next one fails.
    if (pos_ == fails_at_) return std::unexpected(std::string("read failed: test"));
    const std::size_t end = std::min(bytes_.size(), fails_at_);
    const std::size_t n = std::min({size, step_, end - pos_});
    std::memcpy(buf, bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  // How many bytes the reader has taken, for checking that it stopped where it should.
  std::size_t consumed() const { return pos_; }

 private:
  std::string bytes_;
  std::size_t step_;
  std::size_t fails_at_;
  std::size_t pos_ = 0;
};

// Frames `data` as a chunked body in pieces of `piece` bytes: each piece is a lower-case hex size
// line, the bytes and CRLF, and the body ends with the zero chunk and an empty trailer.
// chunked("hello, world", 5) gives sizes 5, 5 and 2 before "0\r\n\r\n".
std::string chunked(std::string_view data, std::size_t piece) {
  std::string out;
  // Only a size estimate: about 16 bytes of framing per piece plus the final chunk.
  out.reserve(data.size() + data.size() / piece * 16 + 32);
  for (std::size_t i = 0; i < data.size(); i += piece) {
    const std::string_view part = data.substr(i, piece);
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    out.append(size).append(part).append("\r\n");
  }
  out.append("0\r\n\r\n");
  return out;
}

// What one read of a response produced; status, lines and body stay empty when the head fails.
struct Outcome {
  std::uint16_t status = 0;
  std::vector<std::string> lines;  // "name:value"
  std::string body;
  std::optional<TransportError> head_error;
  std::optional<std::string> body_error;
};

// Reads the head and stops on its error. Otherwise it reads the body and records status, lines and
// whatever body arrived, even when the body read fails, so partial bodies can be compared too.
Outcome read_all(ByteSource& source, std::string_view method = "GET") {
  Outcome o;
  ResponseReader reader(source);
  auto head = reader.read_head();
  if (!head) {
    o.head_error = head.error();
    return o;
  }
  BodyBuffer body;
  // The method matters because a HEAD response has no body, whatever its length fields say.
  auto r = reader.read_body(*head, method, body);
  if (!r) o.body_error = r.error();
  o.status = head->status;
  // Each kept field becomes its name, a colon and the value as received, with any spaces left in
  // place.
  for (const auto& l : head->lines) o.lines.push_back(l.name + ":" + l.value);
  o.body = std::string(body.view());
  return o;
}

// Each case is read whole and a byte at a time, with the same outcome.
Outcome read_both_ways(const std::string& bytes, std::string_view method = "GET") {
  // A step of 1 splits every line, line end and chunk boundary across reads, so framing that only
  // works on whole buffers shows up as a difference between the two runs.
  StringSource whole(bytes);
  const Outcome a = read_all(whole, method);
  StringSource bytewise(bytes, 1);
  const Outcome b = read_all(bytewise, method);
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.lines, b.lines);
  // Compared with == so that a mismatch between large bodies does not print them.
  EXPECT_TRUE(a.body == b.body);
  EXPECT_EQ(a.head_error, b.head_error);
  EXPECT_EQ(a.body_error, b.body_error);
  return a;
}

TEST(RelayReader, Framing) {
  struct Case {
    std::string name, bytes, method;
    std::uint16_t status;
    std::string body;
  };
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  // The cases pin the length rules: the first Content-Length that parses wins ("x" is skipped, 3
  // is used). The body is chunked when the last Transfer-Encoding line ends in chunked, over any
  // Content-Length, and otherwise runs to the end of the stream. HEAD, 101, 204 and 304 have no
  // body, and 1xx heads other than 101 are skipped. In "last transfer-encoding decides", identity
  // comes last, so Content-Length 4 takes "3\r\na".
  const Case cases[] = {
      {"content-length", ok + "Content-Length: 5\r\n\r\nhelloEXTRA", "GET", 200, "hello"},
      {"content-length zero", ok + "Content-Length: 0\r\n\r\nEXTRA", "GET", 200, ""},
      {"bare LF line ends", "HTTP/1.1 200 OK\nContent-Length: 2\n\nhi", "GET", 200, "hi"},
      {"first length that parses", ok + "Content-Length: x\r\nContent-Length: 3\r\n\r\nabcd", "GET",
       200, "abc"},
      {"to the end of the stream", ok + "X: 1\r\n\r\nall of\r\nthis", "GET", 200, "all of\r\nthis"},
      {"chunked", ok + "Transfer-Encoding: chunked\r\n\r\n" + chunked("hello, world", 5), "GET",
       200, "hello, world"},
      {"chunked with extensions, upper-case hex and trailers",
       ok + "Transfer-Encoding: chunked\r\n\r\n A ;x=\"y\"\r\n0123456789\r\n0;end\r\n"
            "T1: a\r\nT2: b\r\n\r\nEXTRA",
       "GET", 200, "0123456789"},
      {"chunked wins over content-length",
       ok + "Content-Length: 2\r\nTransfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       "GET", 200, "abc"},
      {"last transfer-encoding decides",
       ok + "Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\nContent-Length: "
            "4\r\n\r\n3\r\nabc",
       "GET", 200, "3\r\na"},
      {"interim responses are skipped",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + ok +
           "Content-Length: 2\r\n\r\nok",
       "POST", 200, "ok"},
      {"101 is final", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\nraw", "GET", 101, ""},
      {"HEAD has no body", ok + "Content-Length: 10\r\n\r\n", "HEAD", 200, ""},
      {"204 has no body", "HTTP/1.1 204 No Content\r\nContent-Length: 10\r\n\r\n", "GET", 204, ""},
      {"304 has no body", "HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n", "GET", 304,
       ""},
      {"error statuses are responses", "HTTP/1.0 500 Boom\r\nContent-Length: 4\r\n\r\noops", "GET",
       500, "oops"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = read_both_ways(c.bytes, c.method);
    // The streamed message is evaluated only when the assertion fails, which is exactly when the
    // optional holds an error to dereference.
    ASSERT_FALSE(o.head_error) << error_text("", *o.head_error);
    ASSERT_FALSE(o.body_error) << *o.body_error;
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.body, c.body);
  }
}

// A body with a known end is read to that end and no further: a read past it would block a
// real connection.
TEST(RelayReader, ReadsNothingPastADelimitedResponse) {
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  // Each pairs a response whose end is known from its head with the method sent; the HEAD and 204
  // cases must ignore the declared length of 99.
  const std::pair<std::string, std::string> cases[] = {
      {ok + "Content-Length: 5\r\n\r\nhello", "GET"},
      {ok + "Transfer-Encoding: chunked\r\n\r\n" + chunked("hello", 2), "GET"},
      {ok + "Content-Length: 99\r\n\r\n", "HEAD"},
      {"HTTP/1.1 204 No Content\r\nContent-Length: 99\r\n\r\n", "GET"},
      {ok + "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(gzip("zipped").size()) +
           "\r\n\r\n" + gzip("zipped"),
       "GET"},
  };
  for (const auto& [bytes, method] : cases) {
    for (std::size_t step : {std::size_t{1}, SIZE_MAX}) {
      // Failing at the data's size turns any read after the last byte into an error, and
      // consumed() equal to the size shows that every byte was still read.
      StringSource source(bytes, step, bytes.size());
      const Outcome o = read_all(source, method);
      EXPECT_FALSE(o.head_error) << bytes;
      EXPECT_FALSE(o.body_error) << bytes << ": " << *o.body_error;
      EXPECT_EQ(source.consumed(), bytes.size());
    }
  }
}

TEST(RelayReader, HeaderLines) {
  const Outcome o = read_both_ways(
      "HTTP/1.1 200 OK\r\n"
      "Set-Cookie: a\r\n"
      "Bad Name: dropped\r\n"
      "no colon line\r\n"
      "(x): dropped\r\n"
      "X-Spaced:  v  \r\n"
      "X-Empty:\r\n"
      "X-Colons: a:b\r\n"
      "Content-Length: 0\r\n\r\n");
  ASSERT_FALSE(o.head_error);
  // The lines show the field rules. A name that is not a token ("Bad Name", "(x)") or a line with
  // no colon is dropped. The value after the first colon is kept byte for byte, with its spaces
  // and when empty.
  const std::vector<std::string> expected = {"Set-Cookie: a", "X-Spaced:  v  ",
                                             "X-Empty:", "X-Colons: a:b", "Content-Length: 0"};
  EXPECT_EQ(o.lines, expected);
}

TEST(RelayReader, GzipIsDecodedAndItsLinesGo) {
  // Fifty thousand equal bytes compress to far fewer, so the decoded body is much larger than what
  // is framed on the wire.
  const std::string text(50'000, 'z');
  const std::string zipped = gzip(text);
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const std::string length = "Content-Length: " + std::to_string(zipped.size()) + "\r\n";
  struct Case {
    std::string name, bytes, method, body;
    std::vector<std::string> lines;
  };
  // When the first Content-Encoding line is gzip or x-gzip, with its name matched in any case and
  // its value trimmed, the body is inflated and the Content-Encoding and Content-Length lines are
  // removed, even for HEAD; Transfer-Encoding stays. A first "GZIP" or a "br" leaves body and
  // lines as received.
  const Case cases[] = {
      {"counted",
       ok + "Content-Encoding: gzip\r\n" + length + "X: 1\r\n\r\n" + zipped,
       "GET",
       text,
       {"X: 1"}},
      {"x-gzip to the end", ok + "content-encoding:  x-gzip \r\n\r\n" + zipped, "GET", text, {}},
      {"chunked",
       ok + "Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(zipped, 7),
       "GET",
       text,
       {"Transfer-Encoding: chunked"}},
      {"HEAD drops the lines too",
       ok + "Content-Encoding: gzip\r\n" + length + "\r\n",
       "HEAD",
       "",
       {}},
      {"not gzip: left as received",
       ok + "Content-Encoding: br\r\nContent-Length: 3\r\n\r\nraw",
       "GET",
       "raw",
       {"Content-Encoding: br", "Content-Length: 3"}},
      {"the first encoding line decides",
       ok + "Content-Encoding: GZIP\r\nContent-Encoding: gzip\r\nContent-Length: 3\r\n\r\nraw",
       "GET",
       "raw",
       {"Content-Encoding: GZIP", "Content-Encoding: gzip", "Content-Length: 3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = read_both_ways(c.bytes, c.method);
    ASSERT_FALSE(o.head_error);
    ASSERT_FALSE(o.body_error) << *o.body_error;
    EXPECT_TRUE(o.body == c.body);
    EXPECT_EQ(o.lines, c.lines);
  }
}

TEST(RelayReader, HeadErrors) {
  // A stream that ends inside the head is a Network Error with this detail, unless the bytes so
  // far can no longer begin a status line.
  const TransportError closed(ErrorKind::kNetworkError,
                              "connection closed before the response head ended");
  const TransportError bad_status(ErrorKind::kBadStatus, "malformed status line");
  const std::string at_limit(kMaxHeaderLine - 3, 'v');  // "X: " + this is one line at the limit
  std::string lines_101;
  // Runs kMaxHeaderFields + 1 times, one field over the limit.
  for (std::size_t i = 0; i <= kMaxHeaderFields; ++i) {
    lines_101 += "H" + std::to_string(i) + ": v\r\n";
  }
  struct Case {
    std::string name, bytes;
    TransportError error;
  };
  // "HTT" and "HTTP/1.1 20" could still grow into a status line, so a close there counts as
  // closed; "hello, no status line" cannot, so it is a bad status. Codes need three digits
  // followed by a space, and a bad status after an interim head still fails.
  const Case cases[] = {
      {"nothing at all", "", closed},
      {"cut in the status line", "HTTP/1.1 20", closed},
      {"cut before HTTP/ is complete", "HTT", closed},
      {"cut in the head", "HTTP/1.1 200 OK\r\nX-Half: ", closed},
      {"cut before the empty line", "HTTP/1.1 200 OK\r\nX: 1\r\n", closed},
      {"closes with no status line possible", "hello, no status line", bad_status},
      {"letters for digits", "HTTP/1.1 2OO OK\r\n\r\n", bad_status},
      {"two digits", "HTTP/1.1 99 Low\r\n\r\n", bad_status},
      {"another protocol", "ICY 200 OK\r\n\r\n", bad_status},
      {"no space after the code", "HTTP/1.1 200OK\r\n\r\n", bad_status},
      {"bad interim status after a good one", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 x\r\n\r\n",
       bad_status},
      {"too many fields", "HTTP/1.1 200 OK\r\n" + lines_101 + "\r\n", too_many_header_fields()},
      {"a line past the limit", "HTTP/1.1 200 OK\r\nX: " + at_limit + "v\r\n\r\n",
       header_line_too_long()},
      {"a status line past the limit", "HTTP/1.1 200 " + std::string(kMaxHeaderLine, 'r') + "\r\n",
       header_line_too_long()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = read_both_ways(c.bytes);
    ASSERT_TRUE(o.head_error);
    EXPECT_EQ(*o.head_error, c.error) << error_text("", *o.head_error);
  }
}

TEST(RelayReader, HeadLimitsAtTheirEdge) {
  const std::string at_limit(kMaxHeaderLine - 3, 'v');
  std::string lines_100;
  // Exactly kMaxHeaderFields fields, the most allowed.
  for (std::size_t i = 0; i < kMaxHeaderFields; ++i) {
    lines_100 += "H" + std::to_string(i) + ": v\r\n";
  }
  // Each sits exactly on a limit and must still parse. The bare-LF case shows that the line limit
  // counts only the bytes before the line end, whichever line end is used.
  const std::string cases[] = {
      "HTTP/1.1 200 OK\r\nX: " + at_limit + "\r\nContent-Length: 0\r\n\r\n",
      "HTTP/1.1 200 OK\nX: " + at_limit + "\nContent-Length: 0\n\n",
      "HTTP/1.1 200 OK\r\n" + lines_100 + "\r\n",
      // Dropped lines do not count.
      "HTTP/1.1 200 OK\r\n" + lines_100 + "bad name: x\r\n(x): y\r\nno colon\r\n\r\n",
  };
  for (const auto& bytes : cases) {
    StringSource source(bytes);
    const Outcome o = read_all(source);
    ASSERT_FALSE(o.head_error) << error_text("", *o.head_error);
    EXPECT_EQ(o.status, 200);
  }
}

// A line over the limit fails at once: the reader does not wait for a line end that may never
// come.
TEST(RelayReader, LongLineFailsWithoutWaitingForItsEnd) {
  // The long field has no line end at all and the source fails at its end, so waiting for one
  // would give a read error. Getting header_line_too_long for steps of 1, 4096 and everything
  // shows the reader stops as soon as the line passes the limit.
  const std::string head = "HTTP/1.1 200 OK\r\nX: " + std::string(kMaxHeaderLine + 10, 'v');
  for (std::size_t step : {std::size_t{1}, std::size_t{4096}, SIZE_MAX}) {
    StringSource source(head, step, head.size());
    const Outcome o = read_all(source);
    ASSERT_TRUE(o.head_error);
    EXPECT_EQ(*o.head_error, header_line_too_long());
  }
}

// A line of exactly `size` bytes before its line end.
std::string line_of(std::string start, std::size_t size, char fill) {
  // resize pads `start` with `fill`, or cuts it, to `size` bytes: line_of("H0: ", 6, 'v') is "H0:
  // vv\r\n".
  start.resize(size, fill);
  return start + "\r\n";
}

// The head bounds beyond one line and the field count: interim heads by number and by their
// bytes together, a head with dropped lines by its bytes, and the trailer by its lines. A head
// within the line and field limits always fits.
TEST(RelayReader, HeadAndTrailerBudgets) {
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
  const std::string early = "HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n";
  std::string interim_100;
  // Exactly kMaxInterimHeads interim heads, the most allowed before the final one.
  for (std::size_t i = 0; i < kMaxInterimHeads; ++i) interim_100 += early;
  // The largest head within the limits: a status line and every field at the line limit.
  std::string largest = line_of("HTTP/1.1 200 ", kMaxHeaderLine, 'r');
  for (std::size_t i = 0; i < kMaxHeaderFields; ++i) {
    largest += line_of("H" + std::to_string(i) + ": ", kMaxHeaderLine, 'v');
  }
  largest += "\r\n";
  // So kMaxHeadBytes is kMaxHeaderFields + 1 lines of kMaxHeaderLine bytes plus CRLF each, plus
  // the final CRLF. With the limits asserted in error_test, that is 101 × 102,402 + 2 =
  // 10,342,604.
  ASSERT_EQ(largest.size(), kMaxHeadBytes);
  // A colon-less line is dropped but still counted by its bytes, and it pushes the head three
  // bytes over the budget, so the head fails though the field count is only at its limit.
  const std::string with_dropped = largest.substr(0, largest.size() - 2) + "x\r\n\r\n";
  // An interim head of dropped lines that takes 60 % of the budget: one fits, two do not.
  std::string big_interim = "HTTP/1.1 103 Early Hints\r\n";
  while (big_interim.size() < kMaxHeadBytes / 10 * 6) big_interim += line_of("", 1000, 'n');
  // Each added line is 1000 colon-less bytes, all dropped. Interim heads' bytes add up against one
  // budget, which is why a second such head fails.
  big_interim += "\r\n";
  // A one-byte chunk, the last chunk, then kMaxHeaderFields trailer lines at the line limit; the
  // cases add either the empty line or one more field.
  std::string trailer_100 = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nb\r\n0\r\n";
  for (std::size_t i = 0; i < kMaxHeaderFields; ++i) {
    trailer_100 += line_of("T" + std::to_string(i) + ": ", kMaxHeaderLine, 't');
  }
  // A body error is plain text, so only the detail of the field-count error is expected there.
  const std::string fields = too_many_header_fields().detail;
  struct Case {
    std::string name, bytes;
    std::optional<TransportError> head_error;
    std::optional<std::string> body_error;
  };
  const Case cases[] = {
      {"as many interim heads as allowed", interim_100 + ok, {}, {}},
      {"one interim head more", interim_100 + early + ok, too_many_header_fields(), {}},
      {"the largest head", largest, {}, {}},
      {"the largest head after an interim one", early + largest, {}, {}},
      {"the largest head and a dropped line", with_dropped, too_many_header_fields(), {}},
      {"one big interim head", big_interim + ok, {}, {}},
      {"two big interim heads", big_interim + big_interim + ok, too_many_header_fields(), {}},
      {"the largest trailer", trailer_100 + "\r\n", {}, {}},
      {"one trailer field more", trailer_100 + "T: x\r\n\r\n", {}, fields},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With 64 KiB reads, these heads of about 10 MB take some hundreds of reads and still have
    // lines split across them.
    StringSource source(c.bytes, 64 * 1024);
    const Outcome o = read_all(source);
    EXPECT_EQ(o.head_error, c.head_error)
        << (o.head_error ? error_text("", *o.head_error) : "no head error");
    EXPECT_EQ(o.body_error, c.body_error);
    // A failed head leaves the status at 0, so the status is checked only when the head should
    // succeed.
    if (!c.head_error) {
      EXPECT_EQ(o.status, 200);
    }
  }
}

TEST(RelayReader, BodyErrors) {
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const std::string te = ok + "Transfer-Encoding: chunked\r\n\r\n";
  const std::string zipped = gzip(std::string(10'000, 'q'));
  struct Case {
    std::string name, bytes, error;
  };
  // The texts tell where the stream ended: in a counted body, inside chunk data, or elsewhere in a
  // chunked body. A size line must be non-empty hex of fewer than 16 digits, so "0000000000000001"
  // fails though its value is 1. A size line over the line limit is a malformed size line, and a
  // trailer line of "T: " plus kMaxHeaderLine bytes is over that limit.
  const Case cases[] = {
      {"short counted body", ok + "Content-Length: 100\r\n\r\nonly ten b",
       "connection closed before the end of the body"},
      {"short chunk", te + "64\r\nshort", "connection closed inside a chunk"},
      {"closed at a size line", te + "5\r\nhello\r\n", "connection closed inside a chunked body"},
      {"closed in the trailer", te + "0\r\nT: 1\r\n", "connection closed inside a chunked body"},
      {"closed after the data", te + "5\r\nhello", "connection closed inside a chunked body"},
      {"size not hex", te + "zz\r\nxx\r\n0\r\n\r\n", "malformed chunk size line"},
      {"size empty", te + "\r\n", "malformed chunk size line"},
      {"size of 16 digits", te + "0000000000000001\r\nx\r\n0\r\n\r\n", "malformed chunk size line"},
      {"size line past the limit", te + std::string(kMaxHeaderLine + 1, '0') + "\r\n",
       "malformed chunk size line"},
      {"data longer than its size", te + "5\r\nhelloX\r\n0\r\n\r\n", "malformed chunk end"},
      {"trailer line past the limit", te + "0\r\nT: " + std::string(kMaxHeaderLine, 't') + "\r\n",
       "malformed chunk trailer"},
      {"gzip cut short",
       ok + "Content-Encoding: gzip\r\n\r\n" + zipped.substr(0, zipped.size() - 4),
       "unexpected end of gzip stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = read_both_ways(c.bytes);
    ASSERT_FALSE(o.head_error);
    ASSERT_TRUE(o.body_error);
    EXPECT_EQ(*o.body_error, c.error);
  }
  // The rest of this text comes from the decoder, so only its prefix is fixed.
  const Outcome corrupt = read_both_ways(ok + "Content-Encoding: gzip\r\n\r\nthis is not gzip");
  ASSERT_TRUE(corrupt.body_error);
  EXPECT_TRUE(corrupt.body_error->starts_with("corrupt gzip stream: ")) << *corrupt.body_error;
}

// A read that fails is the head's cause, or the body's whole error text, wherever it happens.
TEST(RelayReader, FailedReads) {
  const std::string zipped = gzip(std::string(20'000, 'g'));
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const std::string responses[] = {
      ok + "Content-Length: 6\r\n\r\nabcdef",
      ok + "X: 1\r\n\r\nto the end",
      ok + "Transfer-Encoding: chunked\r\n\r\n" + chunked("in pieces", 4),
      ok + "Content-Encoding: gzip\r\n\r\n" + zipped,
      "HTTP/1.1 100 Continue\r\n\r\n" + ok + "Content-Length: 2\r\n\r\nok",
  };
  const TransportError in_head(ErrorKind::kNetworkError, "", "read failed: test");
  for (const auto& bytes : responses) {
    // The offset just past the final head's empty line, searched from the 200 status line so that
    // an interim head's empty line is skipped. For "...Content-Length: 6\r\n\r\nabcdef" it is 38,
    // so failures at 0 to 37 hit the head and failures at 38 to 43 hit the body.
    const std::size_t head_end = bytes.rfind("\r\n\r\n") == std::string::npos
                                     ? bytes.size()
                                     : bytes.find("\r\n\r\n", bytes.find(ok)) + 4;
    // Every offset is tried as the failure point, with steps of 1 and 3 so the bytes before it
    // arrive in different splits.
    for (std::size_t at = 0; at < bytes.size(); ++at) {
      for (std::size_t step : {std::size_t{1}, std::size_t{3}}) {
        StringSource source(bytes, step, at);
        const Outcome o = read_all(source);
        SCOPED_TRACE(bytes.substr(0, 40) + " failing at " + std::to_string(at));
        // Failures before head_end, even inside the 100 Continue head, are head errors. At or
        // after it, including in a body read to the end of the stream, they are body errors.
        if (at < head_end) {
          ASSERT_TRUE(o.head_error);
          EXPECT_EQ(*o.head_error, in_head);
        } else {
          ASSERT_FALSE(o.head_error);
          ASSERT_TRUE(o.body_error);
          EXPECT_EQ(*o.body_error, "read failed: test");
        }
      }
    }
  }
}

TEST(RelayReader, BodyIsCutAtTheLimitAndTheRestIsNotRead) {
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  // 100,000 bytes more than the limit, whatever the framing.
  const std::size_t size = kBodyLimit + 100'000;
  // Each byte follows from its index, so a lost, repeated or shifted byte shows up in the check
  // below.
  auto pattern = [](std::size_t i) { return static_cast<char>(i * 7 + i / 251); };
  const std::string heads[] = {
      ok + "Content-Length: " + std::to_string(size) + "\r\n\r\n",
      ok + "\r\n",
      ok + "Transfer-Encoding: chunked\r\n\r\n",
  };
  for (const auto& head : heads) {
    const bool chunks = head.find("chunked") != std::string::npos;
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = pattern(i);
    // The chunked form uses pieces of 1 MiB.
    std::string bytes = chunks ? head + chunked(data, 1 << 20) : head + data;
    // Frees this copy; the whole stream lives on in `bytes`.
    data = {};
    // For counted and to-the-end bodies the failure point is the limit's last byte. Chunked
    // framing puts size lines before the data, so that source fails nowhere and consumed() is
    // checked instead.
    const std::size_t total = bytes.size();
    // Fails on any read that starts past the limit's last byte.
    StringSource source(std::move(bytes), SIZE_MAX, chunks ? total : head.size() + kBodyLimit);
    ResponseReader reader(source);
    auto h = reader.read_head();
    ASSERT_TRUE(h);
    BodyBuffer body;
    auto r = reader.read_body(*h, "GET", body);
    // Cutting the body at the limit is a success with a shortened body, not an error.
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(body.size(), kBodyLimit);
    std::size_t wrong = 0;
    // Counts mismatches so a bad body is reported once instead of once per byte.
    for (std::size_t i = 0; i < kBodyLimit; ++i) wrong += body.data()[i] != pattern(i);
    EXPECT_EQ(wrong, 0u) << head;
    // Chunked: it stops inside the chunk that crosses the limit.
    if (chunks) {
      EXPECT_LT(source.consumed(), total);
    }
  }
}

}  // namespace
