#!/bin/sh
# The vector code that the program picks on processors that lack one of the
# features that a version needs, as qemu's models of them have them: AVX2
# wants AVX2, BMI1, BMI2 and POPCNT; SSE4.1 wants SSE4.1 and POPCNT.
# Usage: vector_code_choice.sh QEMU PROGRAM
qemu=$1
program=$2
failed=0
while read -r model expected; do
  got=$("$qemu" -cpu "$model" "$program" --version 2>/dev/null |
    sed -n 's/^vector code: //p')
  if [ "$got" != "$expected" ]; then
    echo "on a $model processor: vector code $got, expected $expected"
    failed=1
  fi
done <<'MODELS'
Haswell AVX2
Haswell,-avx2 SSE4.1
Haswell,-bmi1 SSE4.1
Haswell,-bmi2 SSE4.1
Haswell,-popcnt portable
Nehalem SSE4.1
Penryn portable
Conroe portable
MODELS
exit $failed
