#!/bin/sh
# wine with the address space left unrandomised. Debian's wine64 loader sits
# at 0x7d000000 without the preloader that would keep the area above it free,
# and the kernel puts the loader's brk heap up to 1 GB above it at random.
# About one start in 2500 the heap lands on 0x7ffe0000, where wine must map
# the shared user data; the process then ends before running any of its code
# ("failed to map the shared user data: c0000018", silent with WINEDEBUG=-all)
# and CreateProcess in its parent fails with ERROR_INTERNAL_ERROR. The
# setting is inherited, so every process wine starts from this one has it.
# Where personality() is refused (some container profiles) wine runs as is.
if setarch "$(uname -m)" -R true 2>/dev/null; then
  exec setarch "$(uname -m)" -R wine "$@"
fi
exec wine "$@"
