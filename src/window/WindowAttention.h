#pragma once

namespace window {

// Installs the binding through which FlashWindow sets a window's attention request
// (idempotent).
void bindWindowAttention();

}  // namespace window
