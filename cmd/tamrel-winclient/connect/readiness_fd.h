// The descriptor behind a one-slot channel: readable exactly while the
// slot holds a value, so a waiter can poll it next to other descriptors.
#pragma once

namespace tamrel::winclient {

// A new descriptor, not readable; aborts when the system gives none, as a
// run cannot be steered without one.
int newReadinessFd();
void markReadable(int fd);
void clearReadable(int fd);
void closeReadinessFd(int fd);

}  // namespace tamrel::winclient
