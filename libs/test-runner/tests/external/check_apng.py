"""Outside checks of the animated recording: frames made by Pillow (RGB, RGBA, palette with tRNS), put
together by write_apng, pass pngcheck -v and apngdis, and Pillow reads back the same frame count,
durations and pixels.

    check_apng.py <write_apng_main>
"""
import pathlib
import subprocess
import sys
import tempfile

from PIL import Image

WIDTH, HEIGHT = 24, 16
DELAYS = [120, 250, 40, 250]


def frames(mode: str, folder: pathlib.Path) -> list[pathlib.Path]:
    paths = []
    for n in range(len(DELAYS)):
        if mode == "P":
            image = Image.new("P", (WIDTH, HEIGHT))
            image.putpalette([255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255])
            image.putdata([(x + y + n) % 4 for y in range(HEIGHT) for x in range(WIDTH)])
            image.info["transparency"] = bytes([128, 255, 255, 0])
        else:
            channels = 4 if mode == "RGBA" else 3
            pixel = lambda x, y: tuple((x * 10 + y * 5 + n * 40 + c * 60) % 256 for c in range(channels))
            image = Image.new(mode, (WIDTH, HEIGHT))
            image.putdata([pixel(x, y) for y in range(HEIGHT) for x in range(WIDTH)])
        path = folder / f"{mode}-{n:06d}.png"
        image.save(path, transparency=image.info.get("transparency")) if mode == "P" else image.save(path)
        paths.append(path)
    return paths


def check(mode: str, tool: str, folder: pathlib.Path) -> None:
    sources = frames(mode, folder)
    output = folder / f"{mode}-recording.png"
    args = [tool, str(output)] + [f"{p}:{d}" for p, d in zip(sources, DELAYS)]
    skipped = subprocess.run(args, check=True, capture_output=True, text=True).stdout.strip()
    assert skipped == "0", f"{mode}: {skipped} frames skipped"

    checked = subprocess.run(["pngcheck", "-v", str(output)], capture_output=True, text=True)
    assert checked.returncode == 0 and "No errors detected" in checked.stdout, checked.stdout + checked.stderr

    unpacked = folder / f"{mode}-unpacked"
    unpacked.mkdir()
    copy = unpacked / "anim.png"
    copy.write_bytes(output.read_bytes())
    dis = subprocess.run(["apngdis", str(copy)], capture_output=True, text=True, cwd=unpacked)
    assert dis.returncode == 0, dis.stdout + dis.stderr
    written = sorted(unpacked.glob("apngframe*.png"))
    assert len(written) == len(DELAYS), f"{mode}: apngdis wrote {len(written)} frames"

    with Image.open(output) as animation:
        assert animation.n_frames == len(DELAYS), f"{mode}: {animation.n_frames} frames"
        for n, (source, delay) in enumerate(zip(sources, DELAYS)):
            animation.seek(n)
            assert animation.info["duration"] == delay, f"{mode} frame {n}: {animation.info['duration']} ms"
            with Image.open(source) as original:
                assert animation.convert("RGBA").tobytes() == original.convert("RGBA").tobytes(), f"{mode} frame {n}"
    print(f"{mode}: {len(DELAYS)} frames pass pngcheck, apngdis and Pillow")


def check_sizes(tool: str, folder: pathlib.Path) -> None:
    """Frames of a tab resized during the run: each shows at its own size, with nothing of the others."""
    sizes = [(24, 16), (30, 20), (20, 24)]
    sources = []
    for n, (w, h) in enumerate(sizes):
        image = Image.new("RGB", (w, h))
        image.putdata([((x * 9 + n * 70) % 256, (y * 11) % 256, 200) for y in range(h) for x in range(w)])
        path = folder / f"sized-{n}.png"
        image.save(path)
        sources.append(path)
    output = folder / "sized-recording.png"
    args = [tool, str(output)] + [f"{p}:250" for p in sources]
    skipped = subprocess.run(args, check=True, capture_output=True, text=True).stdout.strip()
    assert skipped == "0", f"sizes: {skipped} frames skipped"
    checked = subprocess.run(["pngcheck", "-v", str(output)], capture_output=True, text=True)
    assert checked.returncode == 0 and "No errors detected" in checked.stdout, checked.stdout + checked.stderr
    with Image.open(output) as animation:
        assert animation.size == (30, 24), animation.size
        # Pillow counts the empty image outside the animation as a frame of its own, first.
        first = 1 if animation.info.get("default_image") else 0
        assert first == 1, "the first frame is smaller than the canvas: the default image stands apart"
        assert animation.n_frames == first + len(sizes), f"sizes: {animation.n_frames} frames"
        for n, ((w, h), source) in enumerate(zip(sizes, sources)):
            animation.seek(first + n)
            shown = animation.convert("RGBA")
            with Image.open(source) as original:
                assert shown.crop((0, 0, w, h)).tobytes() == original.convert("RGBA").tobytes(), f"sizes frame {n}"
            # Cleared: transparent, or black where Pillow keeps an RGB animation in RGB.
            outside = [shown.getpixel((x, y)) for y in range(24) for x in range(30) if x >= w or y >= h]
            assert all(p[3] == 0 or p[:3] == (0, 0, 0) for p in outside), f"sizes frame {n}: something shows beside it"
    print(f"sizes: {len(sizes)} frames of {len(set(sizes))} sizes pass pngcheck and Pillow")


def main() -> int:
    tool = sys.argv[1]
    with tempfile.TemporaryDirectory() as temp:
        for mode in ("RGB", "RGBA", "P"):
            check(mode, tool, pathlib.Path(temp))
        check_sizes(tool, pathlib.Path(temp))
    return 0


if __name__ == "__main__":
    sys.exit(main())
