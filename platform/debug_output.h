// The debug-output channel: a process-wide replaceable sink for diagnostic
// messages. Linux has no debugger channel, so by default messages go
// nowhere; a host or a test installs a sink to see them.
#pragma once

namespace axo {

using DebugSink = void (*)(const char* message, void* context);

// Installs sink (null restores the silent default). Returns nothing; the
// previous sink is no longer called once this returns.
void SetDebugSink(DebugSink sink, void* context);

// Sends one NUL-terminated message to the current sink. A null message is
// ignored.
void DebugOutput(const char* message);

}  // namespace axo
