/*
 * Inspects the firmware images a build carries and turns each into one line of a text table.
 * InspectImage looks up the image's record and container, refuses a container whose declared
 * length exceeds what its stream can produce, unpacks it otherwise, and compares a CRC-32 of the
 * unpacked bytes with the record. FormatReport picks one line layout by checking, in order,
 * whether the image was found, length-refused or loaded. ListCarriedImages runs both over every
 * carried id and combines the match results.
 */
#include "tools/image_report.h"

#include <algorithm>
#include <cstdio>

#include "images/crc32.h"

SImageReport InspectImage(CArithmeticCompression& decoder, const IResourceSource& resources,
                          IAllocator& allocator, std::uint32_t id, SFirmwareImage& image) {
    SImageReport report;
    report.id = id;
    // The record is looked up before the container, so even an image that is not carried keeps its
    // record in the report.
    report.record = resources.FindRecord(id);
    const auto container = resources.Find(id);
    if (!container) {
        return report;
    }
    report.found = true;
    report.packed_size = container->size();
    // The length check runs only when the container's lengths can be read. A container too short
    // for them goes on to LoadFirmwareImage and is judged there.
    if (const auto lengths = ReadContainerLengths(*container); lengths && !lengths->Holds()) {
        report.length_refused = true;
        report.stored_length = lengths->stored;
        report.possible_length = lengths->possible;
        return report;
    }
    image = LoadFirmwareImage(decoder, id, kInspectSlack, resources, allocator);
    if (image.Empty()) {
        return report;
    }
    report.loaded = true;
    report.stored_length = image.storedLength;
    report.unpacked_length = image.length;
    // A damaged stream may write past the stored length; those bytes are not image.
    CCrc32 crc;
    // For example, with a stored length of 4096 and 4100 bytes unpacked, only the first 4096 enter
    // the CRC.
    crc.Update(image.data.get(), std::min(image.length, image.storedLength));
    report.crc = crc.Value();
    report.matches = IsRecordedImage(image, report.crc, id, resources);
    return report;
}

std::string ReportHeading() {
    return "  id      packed    unpacked      crc-32    recorded   rec-crc-32  status\n";
}

std::string FormatReport(const SImageReport& report) {
    char line[200];
    if (!report.found) {
        std::snprintf(line, sizeof line, "%4u  not carried\n", static_cast<unsigned>(report.id));
        return line;
    }
    if (report.length_refused) {
        std::snprintf(line, sizeof line,
                      "%4u  %10zu  refused: image %u declares %u bytes unpacked; a container of this size "
                      "holds at most %llu\n",
                      static_cast<unsigned>(report.id), report.packed_size, static_cast<unsigned>(report.id),
                      static_cast<unsigned>(report.stored_length),
                      static_cast<unsigned long long>(report.possible_length));
        return line;
    }
    if (!report.loaded) {
        std::snprintf(line, sizeof line, "%4u  %10zu  cannot be unpacked (damaged container or no memory)\n",
                      static_cast<unsigned>(report.id), report.packed_size);
        return line;
    }
    // The placeholder is 22 characters, the same width as "%10u  0x%08X", so the status column
    // stays aligned when there is no record.
    char recorded[40] = "         -           -";
    if (report.record) {
        std::snprintf(recorded, sizeof recorded, "%10u  0x%08X", static_cast<unsigned>(report.record->length),
                      static_cast<unsigned>(report.record->crc));
    }
    // matches is checked first, so a matching image reads "ok". Otherwise the status is MISMATCH
    // when a record exists and NO RECORD when none does.
    const char* status = report.matches ? "ok" : (report.record ? "MISMATCH" : "NO RECORD");
    std::snprintf(line, sizeof line, "%4u  %10zu  %10u  0x%08X  %s  %s\n", static_cast<unsigned>(report.id),
                  report.packed_size, static_cast<unsigned>(report.unpacked_length),
                  static_cast<unsigned>(report.crc), recorded, status);
    return line;
}

SImageListing ListCarriedImages(CArithmeticCompression& decoder, const IResourceSource& resources,
                                IAllocator& allocator) {
    SImageListing listing;
    listing.table = ReportHeading();
    listing.all_match = true;
    for (const std::uint32_t id : kCarriedImageIds) {
        // Each id gets a fresh image that is discarded once its line is formatted, so no unpacked
        // bytes carry over from one id to the next.
        SFirmwareImage image;
        const SImageReport report = InspectImage(decoder, resources, allocator, id, image);
        listing.table += FormatReport(report);
        // A report that was not found, was refused or was not loaded has matches false, so any
        // such id makes all_match false.
        listing.all_match = listing.all_match && report.matches;
    }
    return listing;
}
