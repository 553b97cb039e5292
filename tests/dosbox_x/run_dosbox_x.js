// Runs one batch file in DOSBox-X (the WebAssembly build of the npm package
// "emulators"), headless, on FAT disk images, and writes the results back.
//
//   node run_dosbox_x.js <emulators package folder> <work folder>
//
// The work folder holds one disk image per drive, named by its letter
// ("c.img", "d.img", ...); the batch file RUN.BAT is in the root of c.img.
// Each image is mounted as a hard disk, RUN.BAT runs from C:\, and then the
// images and OUT.LPT, everything the batch file printed to LPT1, replace the
// files in the work folder. The images sit in the emulator's working folder
// under their own names, so the batch file can mount one again
// ("imgmount u t.img -t hdd").
//
// Exit codes: 0 ran; 2 the emulator crashed or never finished the batch
// (worth another launch); 1 anything else (bad arguments, missing package).
// The reason is the last line on the error stream.
"use strict";
const fs = require("fs");
const path = require("path");

const END_MARK = "##END-OF-BATCH##";
const TIME_LIMIT_MS = 30000;
const POLL_MS = 50;

function give_up(code, reason) {
    process.stderr.write(reason + "\n");
    process.exit(code);
}

// A fault inside the WebAssembly module ("null function or function signature
// mismatch", an abort) surfaces as an exception outside our own code.
process.on("uncaughtException", (error) => give_up(2, "emulator crashed: " + (error && error.message)));
process.on("unhandledRejection", (error) => give_up(2, "emulator crashed: " + (error && error.message)));

const [packageFolder, workFolder] = process.argv.slice(2);
if (!packageFolder || !workFolder)
    give_up(1, "usage: node run_dosbox_x.js <emulators package folder> <work folder>");
const distFolder = path.resolve(packageFolder, "dist");
if (!fs.existsSync(path.join(distFolder, "wdosbox-x.wasm")))
    give_up(1, "the emulators package is not installed in " + packageFolder);

const images = fs.readdirSync(workFolder).filter((name) => /^[c-z]\.img$/.test(name)).sort();
if (!images.includes("c.img"))
    give_up(1, "no c.img in " + workFolder);

// The DOS date and time are fixed so that a stamp that was not carried over
// from its source shows a date of its own.
const autoexec = ["@echo off", "date 06/15/2001", "time 12:00:00"];
for (const image of images)
    autoexec.push(`imgmount ${image[0]} ${image} -t hdd`);
autoexec.push("c:", "cd \\", "call RUN.BAT", "z:");
// Each drive is read once more before the images are taken, in case its disk
// layer still holds writes for its image file. (Unmounting would do it too,
// but "imgmount -u" crashed this build when it was tried.)
for (const image of images)
    autoexec.push(`dir ${image[0]}:\\`);
autoexec.push(`echo ${END_MARK}>LPT1`);

// core=normal: the default core aborts this build on 32-bit code. Output to
// the printer port, not to a file: closing a redirected file at program end
// crashes this build often.
const dosboxConf = [
    "[cpu]", "core=normal",
    "[parallel]", "parallel1=file file:OUT.LPT",
    "[autoexec]", ...autoexec, ""].join("\n");

try {
    require(path.join(distFolder, "emulators.js"));
} catch (error) {
    give_up(1, "the emulators package cannot be loaded: " + error.message);
}
const emulators = global.emulators;
emulators.pathPrefix = distFolder + "/";

// The command interface reads a file only once; the transport's module gives
// the emulator's file system itself.
let transport = null;
const backend = emulators.backend.bind(emulators);
emulators.backend = (init, layer, options) => {
    transport = layer;
    return backend(init, layer, options);
};

function read_output(fileSystem) {
    try {
        return Buffer.from(fileSystem.readFile("OUT.LPT"));
    } catch (error) {
        return Buffer.alloc(0);
    }
}

(async () => {
    const loaded = Date.now();
    const init = [{ dosboxConf, jsdosConf: { version: "8.4.2" } }];
    for (const image of images)
        init.push({ path: image, contents: fs.readFileSync(path.join(workFolder, image)) });
    const commands = await emulators.dosboxXNode(init);
    // The screen's text (the DOS error stream among it) goes to our output.
    commands.events().onStdout((text) => process.stdout.write(text + "\n"));
    const fileSystem = transport.module.FS;
    const started = Date.now();
    process.stderr.write(`emulator started after ${(started - loaded) / 1000} s\n`);
    let output = read_output(fileSystem);
    while (!output.includes(END_MARK)) {
        if (Date.now() - started > TIME_LIMIT_MS)
            give_up(2, `the batch did not finish within ${TIME_LIMIT_MS / 1000} s; printed so far: ` +
                output.toString("latin1"));
        await new Promise((resolve) => setTimeout(resolve, POLL_MS));
        output = read_output(fileSystem);
    }
    for (const image of images)
        fs.writeFileSync(path.join(workFolder, image), fileSystem.readFile(image));
    fs.writeFileSync(path.join(workFolder, "OUT.LPT"), output.subarray(0, output.indexOf(END_MARK)));
    process.stderr.write(`batch finished after ${(Date.now() - started) / 1000} s\n`);
    process.exit(0);
})().catch((error) => give_up(2, "emulator crashed: " + (error && error.stack)));
