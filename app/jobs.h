#pragma once
// The jobs of the command line: the update, info, read, verify and erase,
// each in its own file; all but the update through the job session (the
// same connection and flash commands as the update). A job's human lines
// and its report go through the context's report; the caller finishes it.
#include <string>

#include "app/job_context.h"
#include "image/firmware_image.h"

namespace Jobs {

// From the firmware file to the exit status's outcome: step 1 before the
// chip is touched, the prompt, the update sequence, the summary, and after
// a failure or an interruption the plain sentence and the end of the
// connection.
JobOutcome Update(JobContext& context);
// The update's step 1 before the chip is touched: the firmware file read
// and decoded into *image (anything but text after its terminator refused
// unless ignoreAfterTerminator); on failure its message and plain sentence
// shown.
bool PreloadImage(const std::string& path, bool ignoreAfterTerminator, FirmwareImage* image,
                  JobReport* report = nullptr);
// Shows the chip, the agent's version, the part and its sector map, and
// whether the image's range (or, without a readable firmware file, the
// whole flash) is blank.
JobOutcome Info(JobContext& context);
// Reads [offset, offset + length) of the flash (default: all of it) into
// the file: S3 records when its name ends in .s, .s3 or .srec, else raw.
JobOutcome Read(JobContext& context);
// Compares the flash's checksum over the image's range with the image's;
// on a difference reads the range back and names the first differing
// offset and how many bytes differ (Mismatch). Writes nothing.
JobOutcome Verify(JobContext& context);
// Programs a file at its addresses (raw data at --offset, default 0; file
// addresses less --base): only the sectors that differ from what they must
// hold are erased and programmed, and their bytes outside the file's data
// are read first and programmed back. Asks first, as erase does.
JobOutcome Write(JobContext& context);
// Lists the sectors that the range touches (default: those the update
// erases), asks as the update does (Cancelled when declined), then erases
// them.
JobOutcome Erase(JobContext& context);
// Lists the machine's serial ports (driver, USB ids and texts, stable
// names, the lock's holder); with --probe asks each free port's boot ROM
// for the chip's id and ends the connection again. Takes no lock.
JobOutcome Ports(JobContext& context);
// Lists the flash parts the agent knows (name, maker, ids, size, sectors,
// command set, regions). Touches no port and takes no lock.
JobOutcome Parts(JobContext& context);

}  // namespace Jobs
