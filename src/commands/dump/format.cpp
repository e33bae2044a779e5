/*
 * Reads and writes the files of a dump tree and maps collection names to file names and back.
 * Reading goes through open_reader, which puts a GzipReader on top of a FileReader when the
 * extension asks for it; load_metadata pulls the whole text through that chain and turns it into
 * BSON. Writing goes through a Sink in a fixed order: create, the write_all calls, then finish
 * once. Its bytes pass through deflate if gzip is on, then through a buffer to the descriptor.
 */
#include "commands/dump/format.h"

#include "ejson.h"
#include "hex.h"
#include "platform/utf8.h"

#include <boost/json/parse.hpp>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace orvendix::commands::dump {

namespace fs = std::filesystem;

namespace {

// Takes the error number as an argument, so callers must read errno before another call can change
// it.
AppError io_error(int err) { return AppError("io").detail(std::system_category().message(err)); }

// -1 marks a character that is no hex digit; unescape_name tests both digits for it before
// combining them.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A file descriptor that closes itself.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  // The source is left at -1 so that its destructor closes nothing. Closing a descriptor twice
  // could hit another file that got the same number.
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  // The swap hands the old descriptor to the source object, whose destructor closes it.
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~Fd() { close(); }
  int get() const { return fd_; }
  // `fd_` becomes -1 even when ::close fails, so the destructor does not try again. The return
  // code lets Sink::finish report the failure.
  int close() {
    int rc = 0;
    if (fd_ >= 0) rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// The bytes from `pos_` up to `end_` are read from the file but not yet handed out; equal values
// mean an empty buffer. A read may return less than asked: with 100 bytes left and n = 4000 it
// gives 100 and does not refill.
class FileReader : public ByteReader {
 public:
  explicit FileReader(Fd fd) : fd_(std::move(fd)), buffer_(new char[kFileBuffer]) {}

  Result<std::size_t> read(char* out, std::size_t n) override {
    if (pos_ == end_) {
      // A large read goes straight to the caller's buffer.
      if (n >= kFileBuffer) return raw(out, n);
      auto got = raw(buffer_.get(), kFileBuffer);
      if (!got) return got;
      pos_ = 0;
      end_ = *got;
      if (end_ == 0) return std::size_t(0);
    }
    const std::size_t take = std::min(n, end_ - pos_);
    std::memcpy(out, buffer_.get() + pos_, take);
    pos_ += take;
    return take;
  }

 private:
  Result<std::size_t> raw(char* out, std::size_t n) {
    // A signal can interrupt the call before any byte arrives; EINTR is therefore retried and not
    // reported.
    for (;;) {
      const ssize_t got = ::read(fd_.get(), out, n);
      if (got >= 0) return std::size_t(got);
      if (errno != EINTR) return io_error(errno);
    }
  }
  Fd fd_;
  std::unique_ptr<char[]> buffer_;
  std::size_t pos_ = 0, end_ = 0;
};

// Decompresses the source on demand; unused input stays in `z_` between calls. `member_started_`
// is set from the first inflate call on a gzip member until its end, which tells a truncated file
// from a complete one.
class GzipReader : public ByteReader {
 public:
  explicit GzipReader(std::unique_ptr<ByteReader> source) : source_(std::move(source)), in_(new char[kIn]) {
    std::memset(&z_, 0, sizeof z_);
    // Adding 16 to MAX_WBITS makes zlib expect a gzip header and trailer. A constructor cannot
    // return the failure, so `ok_` keeps it for read().
    ok_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK;
  }
  ~GzipReader() override {
    if (ok_) inflateEnd(&z_);
  }

  Result<std::size_t> read(char* out, std::size_t n) override {
    if (!ok_) return AppError("io").detail("gzip decoder could not start");
    if (n == 0 || done_) return std::size_t(0);
    z_.next_out = reinterpret_cast<Bytef*>(out);
    z_.avail_out = static_cast<uInt>(std::min<std::size_t>(n, 1u << 30));
    // The request is capped at 1 GiB because zlib counts output in a uInt. The loop runs until
    // some output exists, since returning 0 would look like the end of the data; input that holds
    // just a gzip header, for example, yields nothing yet.
    while (z_.avail_out == static_cast<uInt>(std::min<std::size_t>(n, 1u << 30))) {
      if (z_.avail_in == 0) {
        auto got = source_->read(in_.get(), kIn);
        if (!got) return std::move(got).error();
        // The source may end between members, which includes a file of zero bytes. Inside a member
        // the end means truncated data.
        if (*got == 0) {
          if (member_started_) return AppError("io").detail("unexpected end of gzip stream");
          done_ = true;
          break;
        }
        z_.next_in = reinterpret_cast<Bytef*>(in_.get());
        z_.avail_in = static_cast<uInt>(*got);
      }
      member_started_ = true;
      // Z_BUF_ERROR means that no progress was possible with the bytes at hand, so it is not
      // fatal: the loop goes on and fetches more input.
      const int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        // Another member may follow; it continues the same stream.
        inflateReset(&z_);
        // The reset leaves next_in and avail_in alone, so input already fetched becomes the start
        // of the next member.
        member_started_ = false;
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        return AppError("io").detail(z_.msg ? z_.msg : "corrupt gzip stream");
      }
    }
    return std::size_t(std::min<std::size_t>(n, 1u << 30) - z_.avail_out);
  }

 private:
  static constexpr std::size_t kIn = 1 << 16;
  std::unique_ptr<ByteReader> source_;
  std::unique_ptr<char[]> in_;
  z_stream z_;
  bool ok_ = false, done_ = false, member_started_ = false;
};

Result<std::string> read_all(ByteReader& reader) {
  std::string out;
  char buf[1 << 16];
  for (;;) {
    auto got = reader.read(buf, sizeof buf);
    if (!got) return std::move(got).error();
    if (*got == 0) return out;
    out.append(buf, *got);
  }
}

}  // namespace

// "a/b+c" becomes "a%2fb%2bc". "%" is escaped as well ("%25"), so a name that already contains
// "%2f" comes back unchanged from unescape_name.
std::string escape_name(std::string_view name) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    switch (c) {
      case '"': case '%': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
      case '+':
        out += '%';
        out += kHex[static_cast<unsigned char>(c) >> 4];
        out += kHex[static_cast<unsigned char>(c) & 15];
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string unescape_name(std::string_view text, bool plus_is_space) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "%2f" gives 2 * 16 + 15 = 47, which is "/". An incomplete or non-hex sequence such as "%2"
    // or "%zz" stays as it is. Decoded bytes are not looked at again, so "%252f" ends as "%2f".
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else if (plus_is_space && text[i] == '+') {
      bytes += ' ';
    } else {
      bytes += text[i];
    }
  }
  return utf8::lossy(bytes);
}

std::string dir_name(const fs::path& path, bool by_tools) {
  fs::path p = path;
  // "/d/shop/" has an empty last component; its parent path is "/d/shop", which yields "shop".
  if (!p.has_filename()) p = p.parent_path();
  const std::string last = p.filename().native();
  if (last.empty() || last == ".." || p == p.root_path()) return "";
  if (by_tools) return utf8::lossy(last);
  return unescape_name(utf8::lossy(last));
}

// `db_dir` must come without a trailing slash: the parent path of "d/shop/" is "d/shop", so the
// folder beside it would not be searched. inspect_path strips the slash first.
bool written_by_tools(const fs::path& db_dir) {
  std::error_code ec;
  for (const fs::path& dir : {db_dir, db_dir.parent_path()})
    if (fs::is_regular_file(dir / "prelude.json", ec) || fs::is_regular_file(dir / "prelude.json.gz", ec)) return true;
  return false;
}

mongo::Bson build_metadata(const bson_t& entry, const std::vector<mongo::Bson>& indexes) {
  auto out = mongo::make_bson();
  bson_iter_t it;
  if (bson_iter_init_find(&it, &entry, "options") && BSON_ITER_HOLDS_DOCUMENT(&it)) {
    uint32_t len = 0;
    const uint8_t* data = nullptr;
    bson_iter_document(&it, &len, &data);
    bson_t options;
    // `options` is a view into the bytes of `entry`, and the append copies them. Empty options are
    // left out altogether.
    if (bson_init_static(&options, data, len) && !bson_empty(&options)) BSON_APPEND_DOCUMENT(out.get(), "options", &options);
  }
  bson_t array;
  BSON_APPEND_ARRAY_BEGIN(out.get(), "indexes", &array);
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    char key[16];
    const char* k;
    // BSON arrays use the decimal index as key. `k` may point to `key` or to a constant inside
    // libbson, so `k` is the one to use.
    bson_uint32_to_string(uint32_t(i), &k, key, sizeof key);
    bson_append_document(&array, k, -1, indexes[i].get());
  }
  bson_append_array_end(out.get(), &array);
  bson_iter_t info, uuid;
  // The UUID sits at info.uuid: the recursion puts the iterator inside `info`, and the find then
  // moves it to the field. If either level is missing or has another type, no uuid is written.
  if (bson_iter_init_find(&info, &entry, "info") && BSON_ITER_HOLDS_DOCUMENT(&info) && bson_iter_recurse(&info, &uuid) &&
      bson_iter_find(&uuid, "uuid") && BSON_ITER_HOLDS_BINARY(&uuid)) {
    bson_subtype_t subtype;
    uint32_t len = 0;
    const uint8_t* data = nullptr;
    bson_iter_binary(&uuid, &subtype, &len, &data);
    const std::string text = hex(std::span(data, len));
    BSON_APPEND_UTF8(out.get(), "uuid", text.c_str());
  }
  std::string name;
  if (bson_iter_init_find(&it, &entry, "name") && BSON_ITER_HOLDS_UTF8(&it)) {
    uint32_t len = 0;
    const char* s = bson_iter_utf8(&it, &len);
    name.assign(s, len);
  }
  bson_append_utf8(out.get(), "collectionName", -1, name.data(), int(name.size()));
  bool view = false;
  // Any type other than "view" is written as "collection", "timeseries" included.
  if (bson_iter_init_find(&it, &entry, "type") && BSON_ITER_HOLDS_UTF8(&it)) view = std::strcmp(bson_iter_utf8(&it, nullptr), "view") == 0;
  BSON_APPEND_UTF8(out.get(), "type", view ? "view" : "collection");
  return out;
}

std::string metadata_json(const bson_t& metadata) {
  std::string out;
  ejson::append_canonical(metadata, out);
  return out;
}

Result<Metadata> load_metadata(const fs::path& path) {
  // Wraps every cause in the same error code, so callers see one kind of failure with the file and
  // the reason.
  auto fail = [&](const AppError& cause) { return AppError("tools.badMetadata").with("file", path).detail(cause); };
  auto reader = open_reader(path);
  if (!reader) return fail(reader.error());
  auto text = read_all(**reader);
  if (!text) return fail(text.error());
  if (!utf8::valid(*text)) return fail(AppError("io").detail("stream did not contain valid UTF-8"));
  boost::system::error_code ec;
  // This parse checks the syntax and that the top level is an object; the values themselves come
  // from the second parse of the same text into BSON.
  boost::json::value parsed = boost::json::parse(*text, ec);
  if (ec) return fail(AppError("json").detail(ec.message()));
  if (!parsed.is_object()) return fail(AppError("tools.badMetadata"));
  bson_error_t error;
  auto doc = mongo::bson_from_json(*text, &error);
  if (!doc) return fail(AppError("other").detail(error.message));

  // Fields that are missing or of another type leave the defaults of Metadata in place: empty
  // options, no indexes, "collection".
  Metadata out;
  bson_iter_t it;
  if (bson_iter_init_find(&it, doc.get(), "options") && BSON_ITER_HOLDS_DOCUMENT(&it)) {
    uint32_t len = 0;
    const uint8_t* data = nullptr;
    bson_iter_document(&it, &len, &data);
    // A copy, because `data` points into `doc`, which is freed on return.
    out.options = mongo::Bson(bson_new_from_data(data, len));
  }
  bson_iter_t child;
  if (bson_iter_init_find(&it, doc.get(), "indexes") && BSON_ITER_HOLDS_ARRAY(&it) && bson_iter_recurse(&it, &child)) {
    while (bson_iter_next(&child)) {
      if (!BSON_ITER_HOLDS_DOCUMENT(&child)) continue;
      uint32_t len = 0;
      const uint8_t* data = nullptr;
      bson_iter_document(&child, &len, &data);
      out.indexes.emplace_back(bson_new_from_data(data, len));
    }
  }
  if (bson_iter_init_find(&it, doc.get(), "type") && BSON_ITER_HOLDS_UTF8(&it)) {
    uint32_t len = 0;
    const char* s = bson_iter_utf8(&it, &len);
    out.type.assign(s, len);
  }
  return out;
}

std::string extension(const fs::path& path) {
  const std::string name = path.filename().native();
  // "a.bson.gz" gives "gz"; ".gz" and "a" give "".
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot + 1);
}

bool is_gz(const fs::path& path) {
  const std::string ext = extension(path);
  // Setting bit 0x20 turns an ASCII capital into its small letter: "G" (0x47) becomes "g" (0x67).
  return ext.size() == 2 && (ext[0] | 0x20) == 'g' && (ext[1] | 0x20) == 'z';
}

Result<std::unique_ptr<ByteReader>> open_reader(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return io_error(errno);
  // Ownership is nested, Fd in FileReader in GzipReader, so dropping the returned reader closes
  // the descriptor.
  std::unique_ptr<ByteReader> file = std::make_unique<FileReader>(Fd(fd));
  if (is_gz(path)) return std::unique_ptr<ByteReader>(std::make_unique<GzipReader>(std::move(file)));
  return file;
}

// One read() may give less than asked: for n = 10 with 4 bytes left in the buffer it takes two
// calls, 4 and then 6. A result below n therefore means the data ended.
Result<std::size_t> read_full(ByteReader& reader, char* out, std::size_t n) {
  std::size_t have = 0;
  while (have < n) {
    auto got = reader.read(out + have, n - have);
    if (!got) return std::move(got).error();
    if (*got == 0) break;
    have += *got;
  }
  return have;
}

// Lives on the heap at a fixed address because zlib keeps pointers to `z` and `header`; moving a
// Sink moves just the pointer to it.
struct Sink::Impl {
  Fd fd;
  // Must stay declared before `buffer`, whose initializer uses it.
  std::size_t capacity;
  std::unique_ptr<char[]> buffer{new char[capacity]};
  std::size_t used = 0;
  bool gzip = false;
  bool z_open = false;
  z_stream z{};
  gz_header header{};

  explicit Impl(std::size_t cap) : capacity(cap) {}
  ~Impl() {
    if (z_open) deflateEnd(&z);
  }

  // ::write may take only part of the data, so the loop goes on from `off`. `used` is reset only
  // after everything is written.
  Status flush_buffer() {
    std::size_t off = 0;
    while (off < used) {
      const ssize_t put = ::write(fd.get(), buffer.get() + off, used - off);
      if (put < 0) {
        if (errno == EINTR) continue;
        return io_error(errno);
      }
      if (put == 0) return AppError("io").detail("failed to write whole buffer");
      off += std::size_t(put);
    }
    used = 0;
    return ok_status();
  }

  // Flushes only when more data meets a full buffer, so the last bytes wait for finish(). A
  // capacity of 0 would loop forever; create() makes it at least 1.
  Status put(const char* data, std::size_t n) {
    while (n > 0) {
      if (used == capacity)
        if (auto s = flush_buffer(); !s) return s;
      const std::size_t take = std::min(n, capacity - used);
      std::memcpy(buffer.get() + used, data, take);
      used += take;
      data += take;
      n -= take;
    }
    return ok_status();
  }

  // Runs deflate over the input and moves its output into the buffer.
  Status deflate_some(int flush) {
    char out[1 << 16];
    for (;;) {
      z.next_out = reinterpret_cast<Bytef*>(out);
      z.avail_out = sizeof out;
      const int rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) return AppError("io").detail("deflate failed");
      if (auto s = put(out, sizeof out - z.avail_out); !s) return s;
      // Finishing is over only at Z_STREAM_END. Otherwise the input must be used up and the output
      // not full, since a full output block may mean that deflate holds more.
      if (flush == Z_FINISH ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) return ok_status();
    }
  }
};

Sink::Sink(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Sink::Sink(Sink&&) noexcept = default;
// `impl_` is null after a move or finish(), and there is nothing to flush then. Otherwise buffered
// bytes are written, but a gzip stream stays without its end.
Sink::~Sink() {
  if (impl_) (void)impl_->flush_buffer();
}

Result<Sink> Sink::create(const fs::path& path, bool gzip, std::size_t buffer) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return io_error(errno);
  auto impl = std::make_unique<Impl>(std::max<std::size_t>(buffer, 1));
  impl->fd = Fd(fd);
  impl->gzip = gzip;
  if (gzip) {
    if (deflateInit2(&impl->z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      return AppError("io").detail("gzip encoder could not start");
    impl->z_open = true;
    impl->header.os = 255;  // unknown; no name, comment, extra field or time
    deflateSetHeader(&impl->z, &impl->header);
  }
  return Sink(std::move(impl));
}

Status Sink::write_all(const void* data, std::size_t n) {
  if (!impl_->gzip) return impl_->put(static_cast<const char*>(data), n);
  // deflate_some uses up the whole input before it returns success, so the caller's memory is not
  // needed afterwards. zlib does not write through next_in, which makes the const_cast acceptable.
  impl_->z.next_in = static_cast<Bytef*>(const_cast<void*>(data));
  impl_->z.avail_in = static_cast<uInt>(n);
  return impl_->deflate_some(Z_NO_FLUSH);
}

Status Sink::finish() {
  // Taking the Impl out means that after a failure here the destructor does not flush again. The
  // Sink must not be used after this call.
  auto impl = std::move(impl_);
  if (impl->gzip) {
    impl->z.next_in = nullptr;
    impl->z.avail_in = 0;
    if (auto s = impl->deflate_some(Z_FINISH); !s) return s;
  }
  if (auto s = impl->flush_buffer(); !s) return s;
  // Some file systems report a failed write only at close, so its result counts as well.
  if (impl->fd.close() != 0) return io_error(errno);
  return ok_status();
}

}  // namespace orvendix::commands::dump
