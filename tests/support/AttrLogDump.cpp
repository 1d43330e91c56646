// quorvane-attrlog-dump [FILE|-]: prints a captured attribute-log stream record
// by record: every header field, then the payload decoded as the record's kind
// says (transaction markers, child- and entity-creation records, sync modes,
// id tables, sized values, text chunks), in hex where nothing says how. Input
// is any bytes: a malformed record is reported with its offset and exit status 1.
#include "support/AttrLogRecords.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

using testsupport::Bytes;
using testsupport::Cursor;
using testsupport::DecodeError;
using testsupport::Record;

std::string hex(std::uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
  return b;
}

std::string hexBytes(std::string const& bytes) {
  static char const digits[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : bytes) {
    if (!s.empty()) s += ' ';
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s.empty() ? "(none)" : s;
}

// Quoted, with every byte outside printable ASCII (and the quote and backslash) escaped.
std::string text(std::string const& bytes) {
  std::string s = "'";
  for (unsigned char c : bytes) {
    if (c == '\'' || c == '\\') {
      s += '\\';
      s += char(c);
    } else if (c >= 0x20 && c < 0x7f) {
      s += char(c);
    } else {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", c);
      s += b;
    }
  }
  return s + "'";
}

char const* markerKind(std::uint32_t k) {
  switch (k) {
    case 0: return "transactionBegin";
    case 1: return "transactionAbort";
    case 2: return "transactionEnd";
    default: return "unknown kind";
  }
}

// A payload that must hold exactly these items: anything left is malformed.
void expectEnd(Cursor const& c, Record const& r, char const* kind) {
  if (!c.atEnd()) throw DecodeError(r.offset, std::string(kind) + " with bytes left over");
}

// The values of a child-creation record before the child's id: a name and an
// optional entity id (odd in its low word, or 0 for none) when they fit
// exactly, else hex (addresses and other values: a host NIC's address and mask
// are 8 bytes too, with an even mask word the most often).
std::string childValues(std::string const& values, Record const& r) {
  Bytes const b(values.begin(), values.end());
  try {
    Cursor c(b, r.offset);
    std::string const name = c.str();
    if (c.atEnd()) return "name " + text(name);
    if (c.left() == 8) {
      std::uint64_t const id = c.u64();
      if (id == 0 || (id & 1)) return "name " + text(name) + ", id " + hex(id);
    }
  } catch (DecodeError const&) {
  }
  return "values " + hexBytes(values);
}

// The payload as its kind says; DecodeError when it does not hold what the kind requires.
std::string payload(Record const& r) {
  auto const& h = r.header;
  Cursor c = r.cursor();
  std::ostringstream o;
  if (h.recordTag == Zol::NboAttrLog::transactionMarkerTag) {
    std::uint32_t const kind = c.u32();
    std::uint32_t const arg = c.u32();
    expectEnd(c, r, "transaction marker");
    o << "transaction marker " << kind << " (" << markerKind(kind) << "), argument " << arg;
  } else if (h.recordTag == Zol::NboAttrLog::childCreationTag) {
    if (c.left() < 8) throw DecodeError(r.offset, "child creation without the child's id");
    std::string const values = c.bytes(c.left() - 8);
    std::string const child = hex(c.u64());
    o << "child creation: " << childValues(values, r) << ", child id " << child;
  } else if (h.recordTag != 0) {
    o << "tag " << h.recordTag << ": " << hexBytes(c.bytes(c.left()));
  } else if (h.entityId == Zol::NboAttrLog::entityCreationId && h.attrId == Zol::NboAttrLog::entityCreationAttr) {
    o << "entity creation:";
    while (!c.atEnd()) {
      auto const [section, length] = c.section();
      std::string const body = c.bytes(length);
      Bytes const b(body.begin(), body.end());
      Cursor s(b, r.offset);
      if (section == 1) {
        o << " types";
        while (!s.atEnd()) o << ' ' << text(s.str());
      } else if (section == 4) {
        o << " id " << hex(s.u64());
        expectEnd(s, r, "entity-id section");
      } else {
        o << " section " << unsigned(section) << ' ' << hexBytes(body);
      }
      o << ';';
    }
  } else if (h.attrId == Zol::NboAttrLog::syncModeAttr && h.payloadUnsized == 0) {
    o << "sync mode " << c.u32();
    expectEnd(c, r, "sync-mode record");
  } else if (h.attrId == Zol::NboAttrLog::attrIdTableAttr || h.attrId == -Zol::NboAttrLog::attrIdTableAttr) {
    std::uint32_t const n = c.u16();
    std::uint32_t const skip = c.u16();
    o << "id table of " << n << ", skip " << skip << ":";
    for (std::uint32_t k = 0; k < n; ++k) o << ' ' << c.i32();
    if (!c.atEnd()) o << ", then " << hexBytes(c.bytes(c.left()));
  } else if (h.payloadUnsized == 0) {
    switch (c.left()) {
      case 0: o << "empty"; break;
      case 1: o << "byte " << unsigned(c.u8()); break;
      case 4: { std::uint32_t const v = c.u32(); o << "u32 " << v << " (int " << std::int32_t(v) << ")"; break; }
      case 8: o << "u64 " << hex(c.u64()); break;
      default: o << "bytes " << hexBytes(c.bytes(c.left()));
    }
  } else {
    // An unsized attribute record is a text chunk when it reads as one.
    Bytes const& p = r.payload;
    try {
      Cursor t(p, r.offset);
      testsupport::Chunk const chunk = t.chunk();
      if (std::uint64_t(chunk.offset) + chunk.bytes.size() <= chunk.total) {
        o << "text chunk of " << chunk.total << " at " << chunk.offset << ": " << text(chunk.bytes);
        return o.str();
      }
    } catch (DecodeError const&) {
    }
    o << "bytes " << hexBytes(c.bytes(c.left()));
  }
  return o.str();
}

void print(std::size_t k, Record const& r) {
  auto const& h = r.header;
  std::string const decoded = payload(r);  // first: a malformed payload prints nothing
  std::cout << "record " << k << " at offset " << r.offset << ", " << r.frameBytes
            << " bytes: entityId " << hex(h.entityId.value()) << " (low " << h.entityId.low
            << ", high " << h.entityId.high << "), attrId " << h.attrId << ", payloadUnsized "
            << unsigned(h.payloadUnsized) << ", fixedSize " << h.fixedSize
            << (r.explicitFixedSize ? " (explicit)" : "") << ", recordTag " << h.recordTag
            << ", reserved " << unsigned(h.reserved) << "; tokens 0x01 .. 0x03 around "
            << r.payload.size() << " payload bytes\n  " << decoded << "\n";
}

} // namespace

int main(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && std::string(argv[1]).rfind("-", 0) == 0 && argv[1] != std::string("-"))) {
    std::cerr << "usage: quorvane-attrlog-dump [FILE|-]\n";
    return 2;
  }
  Bytes bytes;
  if (argc == 1 || argv[1] == std::string("-")) {
    bytes.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream f(argv[1], std::ios::binary);
    if (!f) {
      std::cerr << "quorvane-attrlog-dump: cannot read " << argv[1] << "\n";
      return 2;
    }
    bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  std::size_t k = 0;
  try {
    for (std::size_t at = 0; at < bytes.size(); ++k) {
      Record const r = testsupport::decodeRecord(bytes, at);
      print(k, r);
    }
  } catch (DecodeError const& e) {
    std::cout.flush();
    std::cerr << "quorvane-attrlog-dump: record " << k << ": malformed at " << e.what() << "\n";
    return 1;
  }
  std::cout << k << " records, " << bytes.size() << " bytes\n";
  return 0;
}
