// What the GTK backend and its web-process extension agree on. The extension
// (orvane-page-stream.so) reads a page's data stream natively and hands each
// channel message to the page as a Uint8Array; WebKitGTK's own transports
// take large messages at a fraction of that rate and without backpressure.
//
// The UI process loads it from the folder `kWebExtensionFolder` beside the
// program, else from the build folder, and hands every web process the
// bridge's origin ("http://127.0.0.1:PORT", a string GVariant) as its
// initialization user data. In the main frame of a document of that origin
// the extension defines (configurable, neither writable nor enumerable)
//
//   window.__orvaneNativeStream(key, ticket, onmessage[, onend]) -> credit
//
// which POSTs kStreamPath on 127.0.0.1:PORT with the window's token, the
// ticket and the document's origin, and calls onmessage(bytes, channel,
// texts, wsBefore) for each record and onend(reason) once the stream ends or
// is refused. It answers false, opening nothing, for arguments it cannot send;
// else credit(channel, count), which grants the page's credit on the stream's
// own connection (false when it cannot: the page then uses its WebSocket).
#pragma once

namespace orvane::shell::gtkb {

inline constexpr const char* kWebExtensionFolder = "web-extensions";
inline constexpr const char* kWebExtensionFile = "orvane-page-stream.so";
inline constexpr const char* kNativeStreamFunction = "__orvaneNativeStream";

}  // namespace orvane::shell::gtkb
