"""What the benchmark scripts share: the build location and generated photo-like JPEGs."""
import os
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("BUILD_DIR", os.path.join(ROOT, "build"))


def vips(*args):
    subprocess.run(["vips", *map(str, args)], check=True, stdout=subprocess.DEVNULL)


def make_photo(path, width, height, seed, grain_seed):
    """Photo-like content: three bands of Perlin noise at different scales plus grain."""
    folder = os.path.dirname(path)
    t = lambda name: os.path.join(folder, f"{name}.v")
    bands = []
    for b, cell in enumerate((512, 128, 48)):
        vips("perlin", t(f"p{b}"), width, height, "--cell-size", cell, "--seed", seed + b)
        bands.append(t(f"p{b}"))
    vips("bandjoin", " ".join(bands), t("rgb"))
    vips("gaussnoise", t("grain"), width, height, "--sigma", 0.05, "--mean", 0, "--seed", grain_seed)
    vips("add", t("rgb"), t("grain"), t("sum"))
    vips("linear", t("sum"), t("u8"), 110, 128, "--uchar")
    vips("jpegsave", t("u8"), path, "--Q", 92, "--strip")
    for name in ("p0", "p1", "p2", "rgb", "grain", "sum", "u8"):
        os.remove(t(name))
    return path


def photos_in(folder, count, width=6000, height=4000):
    """`count` photos in `folder`: the ones already there, generated when fewer."""
    os.makedirs(folder, exist_ok=True)
    photos = sorted(os.path.join(folder, f) for f in os.listdir(folder) if f.endswith(".jpg"))
    if len(photos) < count:
        print(f"generating {count} photos of {width} x {height} ...", flush=True)
        photos = [make_photo(os.path.join(folder, f"photo{i:02}.jpg"), width, height, i * 10, i)
                  for i in range(count)]
    return photos[:count]
