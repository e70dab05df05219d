/*
 * Holds the runner's sentences as format strings, so that wording lives apart from the code that
 * fills it in. Callers pass the values to fmt by position, so the number and order of the slots in
 * a string are a contract with its callers. Some strings are whole sentences, while others are
 * fragments meant to be set inside or appended to another, and those carry their own spacing and
 * lack a capital or full stop. Tests compare the finished sentences literally.
 */
#pragma once
// Every sentence the runner itself composes, in one place. A "{}" after a counted word is its
// plural ending (plural_s): empty for exactly 1, "s" otherwise, so 0 takes "s".
#include <cstdint>
#include <string_view>

namespace ostl::runner::msg {

// Returns a view of a string literal, so the result stays valid for the whole run and can be
// passed straight to a format call.
constexpr std::string_view plural_s(std::uint64_t n) { return n == 1 ? "" : "s"; }

// Action runs
inline constexpr char kUnknownOption[] = "Unknown option";
inline constexpr char kTrimChosen[] = "Choose where to cut, then press Trim.";
// The ending follows its count at once in the arguments: 1 and "" give "Saved 1 item to the
// gallery (Alt+V).".
inline constexpr char kSavedToGallery[] = "Saved {} item{} to the gallery (Alt+V).";

// Tool runner
inline constexpr char kOnlyPictures[] = "That option only works on pictures.";
inline constexpr char kUnknownOptionId[] = "Unknown option: {}";
// "page" takes no plural slot because the number and the noun form one adjective: "Made a 3-page
// PDF.".
inline constexpr char kMadePdf[] = "Made a {}-page PDF.";
// The second slot sits between the semicolon and the full stop, so its text must bring neither.
inline constexpr char kMadePdfLeftOut[] = "Made a {}-page PDF; {}.";
inline constexpr char kCouldntMakePdf[] = "Couldn't make the PDF: {}";
// Filled with "Markdown" this reads "That option needs Markdown files.".
inline constexpr char kNeedsFiles[] = "That option needs {} files.";
inline constexpr char kPicturesDone[] = "{} {} file{}.";
// The ending belongs to the number before "file"; the failed count needs none, since "failed" is
// the same for 1 and for 5.
inline constexpr char kPicturesPartly[] = "{} {} file{}, {} failed. First error: {}";
// With LeftOut::text() (runner.hpp) when a picture's further frames or pages were left out.
inline constexpr char kPicturesDoneFirstFrame[] = "{} {} file{}; {}.";
// The extra slot comes after the failed count and before the first error, so the arguments of
// kPicturesPartly don't fit here unchanged.
inline constexpr char kPicturesPartlyFirstFrame[] = "{} {} file{}, {} failed; {}. First error: {}";

// Office conversion (the suite and application names are platform words)
inline constexpr char kCouldntStartOffice[] = "Couldn't start {}: {}";
// office_convert fills the first slot with the application, not the suite, as in "LibreOffice
// Writer didn't save nosave.docx"; kOfficeTookTooLong gets the suite's name.
inline constexpr char kOfficeDidntSave[] = "{} didn't save {}";
// File name, then reason. The reason may be a finished sentence itself, such as a filled
// kCouldntStartOffice.
inline constexpr char kFileFailure[] = "{}: {}";
// The reason used when the suite's own output has no line with anything but white space, giving
// "empty.docx: failed".
inline constexpr char kFailed[] = "failed";
// Count, kind and ending: 5, "PDF" and "s" give "Made 5 PDFs.".
inline constexpr char kOfficeMade[] = "Made {} {}{}.";
// The leading space matters because this is appended to kOfficeMade: "Made 1 PDF. 1 failed.
// empty.rtf: failed".
inline constexpr char kOfficeSomeFailed[] = " {} failed. {}";
inline constexpr char kNeedsWordFiles[] = "That option needs Word files.";
inline constexpr char kNeedsOfficeFiles[] = "That option needs Word, PowerPoint or Excel files.";
inline constexpr char kOfficeTookTooLong[] = "{} took too long to convert {}";

// Families whose engines are not part of this build yet: an honest failure, never a success.
inline constexpr char kPicturesNotBuilt[] = "Pictures can't be converted in this build yet.";
inline constexpr char kDocumentsNotBuilt[] = "Documents can't be converted in this build yet.";
inline constexpr char kPdfNotBuilt[] = "PDF tools aren't part of this build yet.";
inline constexpr char kMediaNotBuilt[] = "Video and audio can't be converted in this build yet.";
inline constexpr char kBulkNotBuilt[] = "That file action isn't part of this build yet.";
inline constexpr char kGalleryNotBuilt[] = "The gallery isn't part of this build yet.";
inline constexpr char kPhoneNotBuilt[] = "Sending to a phone isn't part of this build yet.";
inline constexpr char kTrimNotBuilt[] = "Trimming isn't part of this build yet.";

// Bulk file actions
inline constexpr char kNoFiles[] = "No files";
inline constexpr char kMadeZip[] = "Made {}";
inline constexpr char kCouldntMakeZip[] = "Couldn't make the zip: {}";
// The number is 2^32 - 1, the largest size that the 32-bit size field of a ZIP entry can state.
inline constexpr char kZipEntryTooLarge[] = "{} is larger than 4,294,967,295 bytes";
inline constexpr char kDuplicated[] = "Duplicated {} file{}.";
inline constexpr char kDuplicatedPartly[] = "Duplicated {} file{}, {} failed. First error: {}";
inline constexpr char kCantDuplicateFolders[] = "Duplicating folders isn't supported yet";
inline constexpr char kMovedIntoFolder[] = "Moved {} item{} into \"{}\".";
inline constexpr char kBadFileName[] = "Bad file name";
inline constexpr char kRenamed[] = "Renamed {} item{}.";
inline constexpr char kRenamedPartly[] = "Renamed {} item{}, {} failed. First error: {}";
// Two counted words, each with its own ending: 5, "s", 1 and "" give "Sorted 5 files into 1
// folder.".
inline constexpr char kSorted[] = "Sorted {} file{} into {} folder{}.";
inline constexpr char kFoundDuplicates[] = "Found {} duplicate{}; moved into {}.";
inline constexpr char kNoDuplicates[] = "No duplicates found.";
inline constexpr char kUnzipped[] = "Unzipped {} file{}.";
inline constexpr char kSelectZips[] = "Select some .zip files to unzip";
inline constexpr char kCouldntUnzip[] = "Couldn't unzip {}: {}";
// The ZIP reader's display texts and the reasons of an invalid archive.
inline constexpr char kZipIoError[] = "i/o error";
// The reason goes inside the brackets, so the reasons below start in lower case and have no full
// stop; with kZipNoDirectory it reads "the archive is damaged (its list of contents can't be
// read)".
inline constexpr char kZipDamaged[] = "the archive is damaged ({})";
inline constexpr char kZipNoDirectory[] = "its list of contents can't be read";
inline constexpr char kZipEntryOutside[] = "an entry reaches past the end of its data";
inline constexpr char kZipOverlap[] = "its entries share their data, as a zip bomb's do";
inline constexpr char kZipTooExpansive[] = "it would unpack to more than {} times its size, as a zip bomb does";
inline constexpr char kZipNameTooLong[] = "\"{}\" is too long for a file name";
inline constexpr char kZipInvalid[] = "invalid Zip archive: {}";
inline constexpr char kZipUnsupported[] = "unsupported Zip archive: {}";
inline constexpr char kZipFileNotFound[] = "specified file not found in archive";
inline constexpr char kZipWrongPassword[] = "provided password is incorrect";
inline constexpr char kInvalidFilePath[] = "Invalid file path";
inline constexpr char kInvalidSymlinkTarget[] = "Invalid symlink target path";
inline constexpr char kInvalidBasePath[] = "Invalid base path";
inline constexpr char kInvalidUtf8Symlink[] = "Invalid UTF-8 as symlink target";
// Names the bulk actions give.
inline constexpr char kArchiveName[] = "Archive";
inline constexpr char kNewFolderName[] = "New folder";
inline constexpr char kDuplicatesFolder[] = "Duplicates";
inline constexpr char kNumberedBase[] = "File";
inline constexpr char kCopyName[] = "{} (copy){}";

}  // namespace ostl::runner::msg
