#pragma once

#include <xcb/xcb.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct _XDisplay;

namespace corvalin::x11 {

// ISO 8859-1 bytes (the STRING type) as UTF-8.
std::string latin1ToUtf8(std::string_view bytes);

// Turns text properties into UTF-8. STRING is Latin-1 and UTF8_STRING is
// taken as it is; COMPOUND_TEXT (what older clients set when their title is
// outside Latin-1) goes through libX11's text-property conversion, which
// needs an Xlib display for its atom names: one is opened on first use and
// its atom cache primed, so a conversion itself never talks to the server.
//
// Not thread-safe: owned by one Connection and used under its owner's lock.
class TextDecoder {
 public:
  TextDecoder(std::string display, xcb_atom_t utf8String, xcb_atom_t compoundText);
  TextDecoder(const TextDecoder&) = delete;
  TextDecoder& operator=(const TextDecoder&) = delete;

  // None for a type that is not text (or a COMPOUND_TEXT that libX11 cannot
  // read).
  std::optional<std::string> decode(xcb_atom_t type, std::string_view bytes);

 private:
  std::optional<std::string> compoundText(std::string_view bytes);

  std::string display_;
  xcb_atom_t utf8String_;
  xcb_atom_t compoundText_;
  struct CloseDisplay {
    void operator()(_XDisplay* display) const;
  };
  std::unique_ptr<_XDisplay, CloseDisplay> xlib_;
  unsigned long xlibCompoundText_ = 0;
  bool xlibFailed_ = false;
};

}  // namespace corvalin::x11
