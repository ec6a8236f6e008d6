#!/usr/bin/env python3
"""HEIC against JPEG at the same quality setting, as tovira-cli writes them.

For every photo and every quality setting, converts the photo at full size
to JPEG and to HEIC with tovira-cli and prints both sizes, the HEIC/JPEG
size ratio and the structural similarity (SSIM) of each output to the
source: on luma (the grey image, as ffmpeg's ssim filter computes it on
BT.601 luma) and on R, G and B averaged. The source is the photo decoded
and turned upright by libvips, as the converter sees it. Then the time and
peak memory of one 12-megapixel photo to HEIC at 0.85, with the CPU time,
which stays meaningful when the machine is shared.

Usage: heic_quality.py CLI WORKDIR PHOTO...   (QUALITIES="0.3 0.5 ..." to choose)
"""
import os
import re
import subprocess
import sys
import time

QUALITIES = [float(q) for q in os.environ.get(
    "QUALITIES", "0.3 0.4 0.5 0.6 0.7 0.8 0.85 0.9 0.95 1.0").split()]


def run(*args):
    subprocess.run([str(a) for a in args], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def ssim(reference, image, work):
    decoded = os.path.join(work, "decoded.ppm")
    run("vips", "copy", image, decoded)
    figures = []
    for graph in ("[0]format=gray[a];[1]format=gray[b];[a][b]ssim", "[0][1]ssim"):
        out = subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-i", reference,
                              "-i", decoded, "-lavfi", graph, "-f", "null", "-"],
                             capture_output=True, text=True).stderr
        figures.append(float(re.search(r"All:([0-9.]+)", out).group(1)))
    return figures


def convert(cli, photo, fmt, quality, out):
    os.makedirs(out, exist_ok=True)
    for name in os.listdir(out):
        os.remove(os.path.join(out, name))
    run(cli, "--quiet", "image", "--format", fmt, "--quality", quality,
        "--keep-metadata", "--output-dir", out, photo)
    return os.path.join(out, os.listdir(out)[0])


def timed(args):
    start = time.monotonic()
    process = subprocess.Popen(args, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{args[0]} failed")
    return (time.monotonic() - start, usage.ru_utime + usage.ru_stime,
            usage.ru_maxrss / 1024)


def main():
    cli, work, photos = sys.argv[1], sys.argv[2], sys.argv[3:]
    print(f"{'photo':<28} {'q':>5} {'jpeg bytes':>11} {'heic bytes':>11} {'ratio':>6}"
          f" {'Y jpeg':>7} {'Y heic':>7} {'dY':>7} {'RGB jpeg':>8} {'RGB heic':>8}")
    worst = {}
    for photo in photos:
        reference = os.path.join(work, "reference.ppm")
        run("vips", "autorot", photo, reference)
        for q in QUALITIES:
            jpeg = convert(cli, photo, "jpg", q, os.path.join(work, "jpg"))
            heic = convert(cli, photo, "heic", q, os.path.join(work, "heic"))
            jy, jrgb = ssim(reference, jpeg, work)
            hy, hrgb = ssim(reference, heic, work)
            ratio = os.path.getsize(heic) / os.path.getsize(jpeg)
            print(f"{os.path.basename(photo)[:28]:<28} {q:>5.2f} {os.path.getsize(jpeg):>11}"
                  f" {os.path.getsize(heic):>11} {ratio:>6.2f} {jy:>7.4f} {hy:>7.4f}"
                  f" {hy - jy:>+7.4f} {jrgb:>8.4f} {hrgb:>8.4f}", flush=True)
            w = worst.setdefault(q, [0.0, 1.0])
            w[0] = max(w[0], ratio)
            w[1] = min(w[1], hy - jy)
    print("\nworst over the photos: quality, largest HEIC/JPEG size ratio, "
          "lowest luma SSIM difference (HEIC - JPEG)")
    for q, (ratio, delta) in sorted(worst.items()):
        print(f"  {q:.2f}  {ratio:.2f}  {delta:+.4f}")


if __name__ == "__main__":
    main()
