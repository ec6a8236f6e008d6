#!/usr/bin/env python3
"""Makes photo-like test JPEGs for the image benchmark with the vips tool.

Each photo is 4000x3000: a large-scale random structure (soft blobs, different
for every photo), a horizontal colour gradient and fine sensor-like noise,
saved at quality 92 like a camera would. Camera EXIF (make, model, dates,
exposure, GPS) is written with exiftool, and every fourth photo is stored
sideways with orientation 6, as phones do.

Usage: make-photos.py FOLDER COUNT
"""
import os
import subprocess
import sys

WIDTH, HEIGHT = 4000, 3000


def vips(*args):
    subprocess.run(["vips", *[str(a) for a in args]], check=True)


def main():
    folder, count = sys.argv[1], int(sys.argv[2])
    tmp = os.path.join(folder, ".make")
    os.makedirs(tmp, exist_ok=True)
    t = lambda name: os.path.join(tmp, name)

    # Shared by every photo: the gradient and the fine noise.
    vips("xyz", t("xy.v"), WIDTH, HEIGHT)
    vips("extract_band", t("xy.v"), t("x.v"), 0)
    vips("linear", t("x.v"), t("gradient.v"), 0.04, 0)
    vips("gaussnoise", t("fine.v"), WIDTH, HEIGHT, "--sigma", 8, "--mean", 0)

    photos = []
    for i in range(count):
        # Soft blobs: coarse noise enlarged 16 times with a cubic kernel.
        vips("gaussnoise", t("coarse.v"), WIDTH // 16 + 2, HEIGHT // 16 + 2,
             "--sigma", 50, "--mean", 128)
        vips("resize", t("coarse.v"), t("big.v"), 16, "--kernel", "cubic")
        vips("extract_area", t("big.v"), t("blobs.v"), 0, 0, WIDTH, HEIGHT)
        vips("add", t("blobs.v"), t("gradient.v"), t("r1.v"))
        vips("add", t("r1.v"), t("fine.v"), t("r.v"))
        vips("linear", t("blobs.v"), t("g1.v"), " -0.6", 190)
        vips("add", t("g1.v"), t("fine.v"), t("g.v"))
        vips("linear", t("gradient.v"), t("b1.v"), " -1", 210)
        vips("add", t("b1.v"), t("fine.v"), t("b.v"))
        vips("bandjoin", f"{t('r.v')} {t('g.v')} {t('b.v')}", t("rgb.v"))
        photo = os.path.join(folder, f"IMG_{i + 1:04d}.jpg")
        vips("cast", t("rgb.v"), photo + "[Q=92]", "uchar")
        photos.append(photo)

    subprocess.run(
        ["exiftool", "-q", "-overwrite_original", "-Make=Canon", "-Model=EOS R6",
         "-DateTimeOriginal=2024:07:14 09:30:00", "-CreateDate=2024:07:14 09:30:00",
         "-ExposureTime=1/250", "-FNumber=5.6", "-ISO=200", "-GPSLatitude=16.06",
         "-GPSLatitudeRef=N", "-GPSLongitude=108.22", "-GPSLongitudeRef=E", *photos],
        check=True)
    subprocess.run(["exiftool", "-q", "-overwrite_original", "-Orientation#=6",
                    *photos[::4]], check=True)
    for name in os.listdir(tmp):
        os.remove(os.path.join(tmp, name))
    os.rmdir(tmp)


if __name__ == "__main__":
    main()
