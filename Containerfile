# The image that the guide's container page builds: Debian with what the
# README installs, for following the guide on a machine that is not Debian 12
# or 13 (macOS, Windows, a Codespace). Debian 13 instead:
#   podman build --build-arg release=trixie -t intro -f Containerfile .
# The checkout is not copied in: it is mounted where it is, so that the paths
# inside are the paths outside and a debugger on either side finds the sources.
ARG release=bookworm
FROM debian:${release}
RUN apt-get update \
    && DEBIAN_FRONTEND=noninteractive apt-get install -y git g++ cmake ninja-build libgtest-dev nlohmann-json3-dev binutils gdb gdbserver lldb clang clang-tidy clang-format cppcheck tmux cgdb vim neovim emacs-nox bpftrace \
    && apt-get clean && rm -rf /var/lib/apt/lists/*
