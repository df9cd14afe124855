#!/bin/sh
# The login shell of the tests and the Xvfb scripts (their SHELL). It reads no profile, neither the
# system's nor the user's, so the application's start-up question for PATH is answered at once, and a
# terminal card gets a plain sh. Options before the command (-l, -i) are taken and dropped.
while [ $# -gt 0 ]; do
    case $1 in
    -c)
        shift
        exec /bin/sh -c "$@"
        ;;
    -*) shift ;;
    *) break ;;
    esac
done
exec /bin/sh "$@"
