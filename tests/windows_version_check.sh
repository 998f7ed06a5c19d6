#!/bin/sh
# Checks that a Windows program carries a version resource naming the product
# and holding VERSION as its file and product version. The strings of a
# VERSIONINFO are UTF-16LE, each key followed by its value, with at most one
# character of padding between them.
#   sh tests/windows_version_check.sh frequenza.exe 1.2
set -eu
exe=$1
VERSION=$2 perl -0777 -ne '
  sub wide { join("", map { $_ . "\0" } split(//, $_[0])) }
  my $ok = 1;
  for my $pair (["ProductName", "frequenza"], ["FileVersion", $ENV{VERSION}], ["ProductVersion", $ENV{VERSION}]) {
    my ($key, $value) = @$pair;
    my $pattern = quotemeta(wide($key) . "\0\0") . "(?:\0\0)?" . quotemeta(wide($value) . "\0\0");
    if (!/$pattern/) { print STDERR "$ARGV: no $key \"$value\" in the version resource\n"; $ok = 0; }
  }
  exit($ok ? 0 : 1);
' "$exe"
echo "$exe: version resource of frequenza $2"
