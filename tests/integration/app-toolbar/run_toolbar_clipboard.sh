#!/usr/bin/env bash
# run_toolbar_clipboard.sh APP: the clipboard goes both ways while the session toolbar is engaged,
# under the pointer and pinned: a text xclip owns on the program's display reaches the server's
# clipboard, and one xclip owns on the server's display reaches the program's.
set -u
app=$1
. "$(dirname "$0")/toolbar_session.sh"

start_server
open_session

for case in hovered pinned; do
  if [ "$case" = hovered ]; then engage; else pin; fi
  own_clipboard "$n" "copied here while $case"
  expect_clipboard "$server" "copied here while $case"
  stop_pid "$owner_pid"
  own_clipboard "$server" "copied there while $case"
  expect_clipboard "$n" "copied there while $case"
  stop_pid "$owner_pid"
  shoot
  bar_at "$centre_x" $((area_y + 34)) || fail "the bar did not stay engaged"
done

exit 0
