#!/bin/sh
# dpkg-shlibdeps for the package, run by CPack: the meter module (tq08r-meter.so)
# is left out, so that its library, libsigrok, is a recommended package and not
# a dependency: the command line works without it.
for a in "$@"; do
  shift
  case $a in
  *tq08r-meter.so) ;;
  *) set -- "$@" "$a" ;;
  esac
done
exec dpkg-shlibdeps "$@"
