// image-inspect itself, run as a release engineer runs it, on a synthetic Windows
// program that carries this build's own packed images.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "images/resource_source.h"
#include "tests/tools/synthetic_pe.h"
#include "tests/tools/this_build_version.h"
#include "tools/file_io.h"
#include "tools/image_report.h"
#include "tools/pe_resources.h"
#include "tools/version_resource.h"

namespace {

// The exit status and captured output of one run of the tool; status stays -1 unless the process
// exited normally.
struct SRun {
    int status = -1;
    std::string out;
    std::string err;
};

class ImageInspectExe : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in place, so on success the buffer holds the new
        // directory's path. Each test gets its own directory, and TearDown removes it.
        std::string pattern = (std::filesystem::temp_directory_path() / "image-inspect-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // The build's containers as RT_RCDATA 169-171, and its version record.
    std::vector<std::uint8_t> ShippedProgram() const {
        std::vector<SSyntheticResource> resources;
        for (const std::uint32_t id : kCarriedImageIds) {
            // The containers are embedded exactly as the build carries them, still packed, so the
            // program holds the very bytes this build ships.
            const auto container = BuiltInResources().Find(id);
            EXPECT_TRUE(container);
            resources.push_back({kResourceTypeRcData, id, 0x0409, {container->begin(), container->end()}});
        }
        resources.push_back(
            {kResourceTypeVersion, kVersionRecordName, 0x0409, BuildVersionRecord(ThisBuildVersion())});
        // Only the PE32+ layout is used for runs of the tool itself.
        return BuildSyntheticPe(resources, EPeFormat::kPe32Plus).bytes;
    }

    std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        const std::string path = (dir / name).string();
        EXPECT_TRUE(WriteWholeFile(path, bytes));
        return path;
    }

    SRun Run(const std::string& arguments) const {
        const std::string out = (dir / "stdout").string();
        const std::string err = (dir / "stderr").string();
        // The command goes through the shell with stdout and stderr redirected to fixed files in
        // the test directory, so each call overwrites the previous run's output.
        const std::string command =
            std::string(TESSEL_IMAGE_INSPECT) + " " + arguments + " >" + out + " 2>" + err;
        SRun run;
        const int status = std::system(command.c_str());
        // An exit by signal is reported as -1, kept apart from the tool's own statuses 0 and 1.
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        const auto out_bytes = ReadWholeFile(out);
        const auto err_bytes = ReadWholeFile(err);
        run.out.assign(out_bytes->begin(), out_bytes->end());
        run.err.assign(err_bytes->begin(), err_bytes->end());
        return run;
    }

    std::filesystem::path dir;
};

TEST_F(ImageInspectExe, ListOfTheShippedProgram_ReportsItsImagesAndVersionAndSucceeds) {
    const std::string exe = Write("program.exe", ShippedProgram());
    const SRun run = Run("list " + exe);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    // Run with no file, list reports the tool's own carried images. That output is the reference
    // the program's table must reproduce, followed only by the version line.
    const SRun own = Run("list");
    EXPECT_EQ(own.status, 0);
    // The same table as for the build's own images, then the version.
    EXPECT_EQ(run.out, own.out + "product version " + DottedVersion(ThisBuildVersion()) + "\n");
}

TEST_F(ImageInspectExe, ListOfATruncatedProgram_SaysWhyAndFails) {
    auto bytes = ShippedProgram();
    // Half of the program keeps the headers readable, and the expected message names both the file
    // and its resource directory on stderr.
    bytes.resize(bytes.size() / 2);
    const std::string exe = Write("cut.exe", bytes);
    const SRun run = Run("list " + exe);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("image-inspect: " + exe + ": resource directory"), std::string::npos) << run.err;
}

TEST_F(ImageInspectExe, ListOfAMissingFile_Fails) {
    const SRun run = Run("list " + (dir / "none.exe").string());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot read"), std::string::npos) << run.err;
}

TEST_F(ImageInspectExe, UnpackFromTheShippedProgram_WritesTheRawImage) {
    const std::string exe = Write("program.exe", ShippedProgram());
    const std::string out = (dir / "boot.bin").string();
    // The arguments are id, output path and program; the unpacked bytes of 170 must equal the raw
    // boot file.
    const SRun run = Run("unpack 170 " + out + " " + exe);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(ReadWholeFile(out), ReadWholeFile(TESSEL_RAW_BOOT));
}

// A file of about a kilobyte whose images each declare 4 GiB - 1 bytes: the tool must
// refuse them at once (neither the memory nor the decode of zero bits past the end of
// the streams), name each and fail.
TEST_F(ImageInspectExe, ProgramWhoseImagesDeclareMoreThanTheyHold_IsRefusedAtOnce) {
    std::vector<SSyntheticResource> resources;
    for (const std::uint32_t id : kCarriedImageIds) {
        // Each container is 8 bytes: a length field declaring 4294967295, then 4 stream bytes. At
        // 580 bytes per stream byte, that allows at most 4 × 580 = 2320, the figure in the
        // expected line.
        resources.push_back(
            {kResourceTypeRcData, id, 0x0409, {0xFF, 0xFF, 0xFF, 0xFF, 0x12, 0x34, 0x56, 0x78}});
    }
    resources.push_back(
        {kResourceTypeVersion, kVersionRecordName, 0x0409, BuildVersionRecord({2, 14186, 0, 0})});
    const std::vector<std::uint8_t> bytes = BuildSyntheticPe(resources, EPeFormat::kPe32Plus).bytes;
    // The file stays under 4 KiB, so honouring the declared lengths would need about a million
    // times its size.
    ASSERT_LT(bytes.size(), 4096u);
    const std::string exe = Write("crafted.exe", bytes);

    const SRun list = Run("list " + exe);
    EXPECT_EQ(list.status, 1);
    for (const std::uint32_t id : kCarriedImageIds) {
        // The packed-size column reads 8, the size of each container.
        const std::string line =
            " " + std::to_string(id) + "           8  refused: image " + std::to_string(id) +
            " declares 4294967295 bytes unpacked; a container of this size holds at most "
            "2320\n";
        EXPECT_NE(list.out.find(line), std::string::npos) << list.out;
    }

    const std::string out = (dir / "image.bin").string();
    const SRun unpack = Run("unpack 169 " + out + " " + exe);
    EXPECT_EQ(unpack.status, 1);
    EXPECT_NE(unpack.out.find("refused: image 169 declares 4294967295 bytes"), std::string::npos)
        << unpack.out;
    // A refused unpack must not create its output file.
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(ImageInspectExe, UnpackFromAProgramWithoutTheImage_Fails) {
    const std::string exe = Write("program.exe", ShippedProgram());
    // 172 is not a carried id, so the tool exits 1 and its listing marks it not carried.
    const SRun run = Run("unpack 172 " + (dir / "x.bin").string() + " " + exe);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find(" 172  not carried"), std::string::npos) << run.out;
}

}  // namespace
