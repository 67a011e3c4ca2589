#!/usr/bin/env bash
# The manual's DIAGNOSTICS lists exactly the lines the program writes to
# standard error after "kelpie: ", apart from the host's reason itself
# ("kelpie: path: reason"): every format the sources hand to an Output's
# hint, or write (or format for standard error) after "kelpie: ", has an
# entry there, and every
# entry there is a line that some format prints (its italic placeholders
# standing for what the format fills in).
# Usage: diagnostics_test.sh SOURCE_DIR
set -u
src=$(cd "$1" && pwd)
exec perl - "$src" <<'PERL'
use strict;
use warnings;
my $src = shift;
my $failed = 0;

# The formats, each with the file it is in.
my @formats;
for my $file (glob("$src/{app,core,hostfiles,msgarea,cbt,platform,platform/windows}/*.cc")) {
  open(my $in, '<', $file) or die "$file: $!";
  my $text = do { local $/; <$in> };
  close $in;
  while ($text =~ /(\bhint\(|fprintf\(stderr,|snprintf\(\w+, sizeof \w+,)((?:\s*"(?:[^"\\]|\\.)*")+)/g) {
    my ($call, $literals) = ($1, $2);
    my $format = '';
    $format .= $1 while $literals =~ /"((?:[^"\\]|\\.)*)"/g;
    if ($call =~ /printf/) {
      next unless $format =~ s/^kelpie: //;
    }
    $format =~ s/\\n$//;
    $format =~ s/\\(["\\])/$1/g;
    next if $format eq '' || $format eq '%s: %s';  # the prefix itself; the host's reason
    (my $short = $file) =~ s/^\Q$src\E\///;
    push @formats, [$format, $short];
  }
}

# The manual's entries, as plain text.
open(my $page, '<', "$src/kelpie.1") or die "kelpie.1: $!";
my $manual = do { local $/; <$page> };
close $page;
my ($section) = $manual =~ /^\.SH DIAGNOSTICS\n(.*?)^\.SH /ms or die "no DIAGNOSTICS";
my @entries;
for my $line (split /\n/, $section) {
  next unless $line =~ /^\.B "kelpie: (.*)"$/;
  my $entry = $1;
  $entry =~ s/\\f[IBRP]//g;
  $entry =~ s/\\-/-/g;
  $entry =~ s/\\e/\\/g;
  $entry =~ s/\\\(aq/'/g;
  $entry =~ s/\\\(dq/"/g;
  push @entries, $entry;
}

# A format as a pattern: what it fills in may be anything.
sub pattern {
  my $format = shift;
  my $pattern = '';
  for my $piece (split /(%%|%[-+ #0-9.]*l*[sdiuc])/, $format) {
    if ($piece eq '%%') { $pattern .= '%'; }
    elsif ($piece =~ /^%/) { $pattern .= '.*'; }
    else { $pattern .= quotemeta $piece; }
  }
  return qr/^$pattern$/;
}

for my $f (@formats) {
  my $p = pattern($f->[0]);
  next if grep { $_ =~ $p } @entries;
  print "FAIL: DIAGNOSTICS has no entry for \"kelpie: $f->[0]\" ($f->[1])\n";
  $failed = 1;
}
for my $entry (@entries) {
  next if grep { $entry =~ pattern($_->[0]) } @formats;
  print "FAIL: DIAGNOSTICS lists \"kelpie: $entry\", which the program never prints\n";
  $failed = 1;
}
print scalar(@formats), " formats, ", scalar(@entries), " entries\n";
exit $failed;
PERL
