// Writes conditions.tsv and correlates.tsv: standard CIE CAM16 values computed by an
// independent implementation (colorjs.io's CAM16), for the CAM16 tests in tests/app.
//
// The package is not part of this repository. To regenerate:
//   mkdir -p /tmp/cam16gen && cd /tmp/cam16gen && npm init -y && npm install colorjs.io@0.7.1
//   cd <repository> && COLORJS_DIR=/tmp/cam16gen/node_modules/colorjs.io \
//       node tests/data/cam16/generate.mjs tests/data/cam16
// (without COLORJS_DIR the package is looked for in ./node_modules).
//
// colorjs.io takes XYZ and the white with Y = 1 and its surround by name only (dark, dim,
// average); the table gives both with Y = 100, as the program does, and the surround as the
// program's number (0 dark, 1 dim, 2 average). colorjs.io applies no adaptation of its own
// to the XYZ handed to toCam16: the white and the degree of adaptation come from the
// environment alone. Every number is written as the shortest text that reads back as the
// same double.

import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

const outDir = process.argv[2];
if (!outDir) {
    console.error("usage: node generate.mjs <output folder>");
    process.exit(2);
}
const pkgDir = path.resolve(process.env.COLORJS_DIR ?? "node_modules/colorjs.io");
const pkg = JSON.parse(fs.readFileSync(path.join(pkgDir, "package.json"), "utf8"));
const { environment, toCam16 } = await import(pathToFileURL(path.join(pkgDir, "src/spaces/cam16.js")).href);

const D50 = [96.42, 100, 82.49];
const D65 = [95.047, 100, 108.883];
const D65_PUBLISHED = [95.05, 100, 108.88];
const ILLUMINANT_A = [109.85, 100, 35.585];
// x = 0.2831, y = 0.2971 (about 9300 K)
const D93 = [(100 * 0.2831) / 0.2971, 100, (100 * (1 - 0.2831 - 0.2971)) / 0.2971];

const SURROUND_NAME = ["dark", "dim", "average"];

// id, white, La, Yb, surround (0 dark, 1 dim, 2 average), discount
const conditions = [
    ["icc-standard", D50, 31.83, 20, 2, 1],
    ["d65-colorjs-default", D65, (64 / Math.PI) * 0.2, 20, 2, 0],
    ["d65-published-example", D65_PUBLISHED, 318.31, 20, 2, 0],
    ["d50-monitor-darkened", D50, 4, 20, 1, 1],
    ["d50-projector-dark", D50, 10, 20, 0, 0],
    ["d65-dim-yb10", D65, 22, 10, 1, 0],
    ["a-bright-yb50", ILLUMINANT_A, 200, 50, 2, 0],
    ["d50-outdoors", D50, 2000, 20, 2, 1],
    ["d93-dark-la1-yb5", D93, 1, 5, 0, 1],
    ["d65-dim-yb100", D65, 60, 100, 1, 0],
];

// Linear sRGB and Rec. 2020 (D65) to XYZ with Y = 100.
const SRGB = [
    [41.24564, 35.75761, 18.04375],
    [21.26729, 71.51522, 7.2175],
    [1.93339, 11.9192, 95.03041],
];
const REC2020 = [
    [63.6958, 14.4617, 16.8881],
    [26.27, 67.7998, 5.9302],
    [0, 2.8073, 106.0985],
];
const mul = (m, v) => m.map(row => row[0] * v[0] + row[1] * v[1] + row[2] * v[2]);
// xy chromaticity and luminance Y to XYZ.
const xyY = (x, y, Y) => [(x * Y) / y, Y, ((1 - x - y) * Y) / y];

function colours(white) {
    const list = [];
    for (const f of [0, 0.000001, 0.00001, 0.0005, 0.002, 0.01, 0.05, 0.1842, 0.5, 1, 1.2])
        list.push([`grey ${f}`, white.map(w => w * f)]);
    list.push(["equal-energy 20", [20, 20, 20]]);
    const rgb = {
        red: [1, 0, 0], green: [0, 1, 0], blue: [0, 0, 1],
        cyan: [0, 1, 1], magenta: [1, 0, 1], yellow: [1, 1, 0],
        orange: [1, 0.5, 0], violet: [0.4, 0.1, 0.9], leaf: [0.2, 0.8, 0.1], skin: [0.8, 0.5, 0.4],
    };
    for (const [name, v] of Object.entries(rgb)) {
        list.push([`srgb ${name}`, mul(SRGB, v)]);
        list.push([`srgb dark ${name}`, mul(SRGB, v.map(c => c * 0.03))]);
    }
    for (const [name, v] of Object.entries({ red: [1, 0, 0], green: [0, 1, 0], blue: [0, 0, 1] })) {
        list.push([`srgb near-black ${name}`, mul(SRGB, v.map(c => c * 0.004))]);
        list.push([`srgb deep-black ${name}`, mul(SRGB, v.map(c => c * 0.00001))]);
        list.push([`rec2020 ${name}`, mul(REC2020, v)]);
    }
    // Points on the spectrum locus (CIE 1931 2 degree), far outside sRGB; several have a
    // negative cone response.
    list.push(["spectral 470nm Y5", xyY(0.1241, 0.0578, 5)]);
    list.push(["spectral 520nm Y40", xyY(0.0743, 0.8338, 40)]);
    list.push(["spectral 580nm Y60", xyY(0.5125, 0.4866, 60)]);
    list.push(["spectral 610nm Y20", xyY(0.6658, 0.334, 20)]);
    list.push(["published example", [19.01, 20, 21.78]]);
    return list;
}

const fmt = x => String(x);
const header = [
    `# Standard CIE CAM16 computed by colorjs.io ${pkg.version} (MIT licence; src/spaces/cam16.js,`,
    `# environment() and toCam16()), installed with "npm install colorjs.io@${pkg.version}" outside the`,
    `# repository, by (from the repository root):`,
    `#   COLORJS_DIR=<npm folder>/node_modules/colorjs.io node tests/data/cam16/generate.mjs tests/data/cam16`,
    `# XYZ and white with Y = 100; surround 0 dark, 1 dim, 2 average.`,
];

const condLines = [
    ...header,
    "# Per set of viewing conditions, colorjs.io's environment: c, Nc, FL, n, z, Nbb, Aw, D_R, D_G, D_B.",
    ["id", "Xw", "Yw", "Zw", "La", "Yb", "surround", "discount",
        "c", "Nc", "FL", "n", "z", "Nbb", "Aw", "DR", "DG", "DB"].join("\t"),
];
const corrLines = [
    ...header,
    "# Per colour: the conditions' id, XYZ, and the standard correlates J Q C M s h (h in degrees).",
    "# Colours whose standard achromatic response is not positive are left out.",
    ["id", "colour", "X", "Y", "Z", "J", "Q", "C", "M", "s", "h"].join("\t"),
];

for (const [id, white, La, Yb, surround, discount] of conditions) {
    const env = environment(white.map(w => w / 100), La, Yb, SURROUND_NAME[surround], discount !== 0);
    condLines.push([id, ...white, La, Yb, surround, discount,
        env.c, env.nc, env.fl, env.n, env.z, env.nbb, env.aW, ...env.dRgb].map(fmt).join("\t"));
    for (const [name, xyz] of colours(white)) {
        const r = toCam16(xyz.map(v => v / 100), env);
        // colorjs.io takes a signed power of a negative achromatic response; the model is
        // not defined there, so such colours are not reference values.
        if (!(r.Q >= 0)) continue;
        corrLines.push([id, name, ...xyz, r.J, r.Q, r.C, r.M, r.s, r.h].map(fmt).join("\t"));
    }
}

fs.writeFileSync(path.join(outDir, "conditions.tsv"), condLines.join("\n") + "\n");
fs.writeFileSync(path.join(outDir, "correlates.tsv"), corrLines.join("\n") + "\n");
