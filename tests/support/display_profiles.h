// Profile files for the display tests, made with the engine in a scratch folder: the one kind a display
// takes (an RGB display profile) and the kinds it must refuse (grey, Lab, an RGB input profile, bytes that
// are no profile, an empty file), plus paths that are no regular file (a folder, a FIFO, nothing).

#pragma once

#include "kro.h"
#include "kro_holders.h"
#include "scratch_dir.h"

#include <QString>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>

struct DisplayProfileFiles {
    explicit DisplayProfileFiles(const ScratchDir& dir)
    {
        rgbDisplay = Save(dir, "srgb display.icc", kroCreate_sRGBProfile());
        kroProfileHolder input(kroCreate_sRGBProfile());
        if (input) kroSetDeviceClass(input.get(), kroProfileClassInput);
        rgbInput = Save(dir, "srgb-input.icc", input.release());
        kroToneCurveHolder curve(kroBuildGamma(nullptr, 2.2));
        gray = Save(dir, "gray.icc", kroCreateGrayProfile(kroD50_xyY(), curve.get()));
        lab = Save(dir, "lab4.icc", kroCreateLab4Profile(nullptr));
        garbage = QString::fromStdString(dir.Write("garbage.icc", std::string(300, 'x')));
        empty = QString::fromStdString(dir.Write("empty.icc", ""));
        folder = QString::fromStdString(dir.Path("folder.icc"));
        EXPECT_EQ(::mkdir(folder.toLocal8Bit().constData(), 0700), 0);
        fifo = QString::fromStdString(dir.Path("pipe.icc"));
        EXPECT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
        missing = QString::fromStdString(dir.Path("missing.icc"));
    }

    // Every path that must be refused, with what it is.
    std::vector<std::pair<QString, const char*>> refused() const
    {
        return {{rgbInput, "an RGB input profile"}, {gray, "a grey display profile"},
                {lab, "a Lab abstract profile"}, {garbage, "bytes that are no profile"},
                {empty, "an empty file"}, {folder, "a folder"}, {fifo, "a FIFO"},
                {missing, "a missing file"}, {QString(), "an empty path"}};
    }

    QString rgbDisplay, rgbInput, gray, lab, garbage, empty, folder, fifo, missing;

private:
    static QString Save(const ScratchDir& dir, const std::string& name, kroHPROFILE h)
    {
        kroProfileHolder p(h);
        const std::string path = dir.Path(name);
        EXPECT_TRUE(p && kroSaveProfileToFile(p.get(), path.c_str())) << "cannot make " << name;
        return QString::fromStdString(path);
    }
};
