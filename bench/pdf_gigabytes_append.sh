#!/usr/bin/env bash
# "kavu pdf Append" of one scanned page onto documents of several gigabytes,
# beside copying the document's bytes to a new file and flushing it (dd
# conv=fsync: what any program that writes the document anew must do at the
# least), with the peak memory (maximum resident set). Each document is one
# page over a grey image of zeros, made by a short script as a sparse file (so
# that it takes no disk of its own); kavu and dd write every byte of it. A
# fresh copy is put in place before each run of kavu.
# Usage: bench/pdf_gigabytes_append.sh [build folder, default build-pdf-gigabytes-bench]
#        SIZES sets the image sizes in bytes (default "2400000000 8000000000").
source "$(dirname "$0")/lib.sh"
build=${1:-build-pdf-gigabytes-bench}
sizes=${SIZES:-2400000000 8000000000}
bench_build "$build" kavu twain_dsm
bench_work
bench_install_kavu "$build"
MERVANE_DSM_CONFIG=$(bench_scanner "$work/dsm1.ini" FeederPages=1)
export MERVANE_DSM_CONFIG

for size in $sizes; do
  /usr/bin/python3 - "$size" "$work/big.pdf" <<'PY'
import sys
size, out = int(sys.argv[1]), sys.argv[2]
side = int(size ** 0.5)
offsets = {}
with open(out, "wb") as f:
    f.write(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets[5] = f.tell()
    f.write(b"5 0 obj\n<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace"
            b" /DeviceGray /BitsPerComponent 8 /Length %d >>\nstream\n" % (side, side, side * side))
    f.seek(side * side, 1)
    f.write(b"\nendstream\nendobj\n")
    content = b"q 200 0 0 200 100 100 cm /Im1 Do Q"
    bodies = {
        4: b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content),
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
           b" /Resources << /XObject << /Im1 5 0 R >> >> >>",
        2: b"<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
    }
    for number, body in bodies.items():
        offsets[number] = f.tell()
        f.write(b"%d 0 obj\n%s\nendobj\n" % (number, body))
    xref = f.tell()
    f.write(b"xref\n0 6\n0000000000 65535 f \n")
    f.write(b"".join(b"%010d 00000 n \n" % offsets[n] for n in range(1, 6)))
    f.write(b"trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % xref)
PY
  file_bytes=$(stat -c %s "$work/big.pdf")
  echo "document of $file_bytes bytes; $(bench_machine)"
  paired --memory \
    --name "\`kavu pdf Append\`, one page" \
    --before "cp --sparse=always $work/big.pdf $work/prog/doc.pdf" \
    "cd $work/prog && ./kavu pdf Append filename doc.pdf NoADF" \
    --name "\`dd conv=fsync\` of the document" --before "rm -f $work/copy.pdf" \
    "dd if=$work/big.pdf of=$work/copy.pdf bs=1M conv=fsync status=none"
  grep -q "Pages=1" "$work/prog/vx_done.dat"
  [ "$(pdfinfo "$work/prog/doc.pdf" | awk '/^Pages:/ { print $2 }')" = 2 ]
  rm -f "$work/prog/doc.pdf" "$work/copy.pdf" "$work/big.pdf"
done
