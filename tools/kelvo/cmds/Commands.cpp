// The one table of subcommands, in the subcommand module that the frame loads once the
// plug-in has attached. A subcommand is a handler in its own file in cmds/, declared here and
// given one row below.
#include "kelvo/Command.h"

#include <array>

namespace kelvo::cli {

// Binds 25 subcommand names to 25 handlers and hands the result out of the module as one pointer
// and one count. The declarations come first so that each handler has external linkage in
// kelvo::cli. The constexpr array then pairs each address with a name, a summary and a usage text,
// and the exported function at the end wraps the array. Nothing here parses an option or calls a
// handler: options, output and exit codes belong to the handlers, and the usage texts state what
// those must keep to. A handler declared without a row still compiles but cannot be reached
// through the table.
int selftestCommand(Context& ctx);  // SelfTest.cpp
// The usage text sends the summary to standard error, which keeps standard output to the message
// lines, so the dump can be piped or compared. A frame file without time stamps is valid input:
// with --meta such a line shows t=- in place of a time. --hexdump W breaks each payload into lines
// of W bytes, so with W = 16 a 40-byte payload takes three lines of 16, 16 and 8 bytes, placed
// under that message's own line.
int busDumpCommand(Context& ctx);   // BusCommands.cpp
// The promise to keep is all or nothing: with ten input lines and a mistake in the seventh, the
// run ends with exit 1 and not even the first six frames are written. Output may therefore start
// only after the last line has parsed. Empty lines and lines starting with # are skipped, not
// treated as errors. One selection byte and one stamp serve every frame of a run, so a stream with
// mixed selections takes several runs. The usage nests --time inside --stamps, where it replaces
// the current time.
int busMakeCommand(Context& ctx);   // BusCommands.cpp
// The order of the FILE arguments matters, because they are read as one stream: a picture begun at
// the end of one file can be finished by the next. --selection has to match the byte the frames
// were made with, so frames from bus-make --selection 3 need --selection 3 here too. --sensor
// decides which registers supply exposure and gain; raw-record lists the kind its registers were
// written for. Broken pieces are part of the report and leave the exit code at 0, while a picture
// that cannot be written gives 1.
int busPicturesCommand(Context& ctx); // BusPictures.cpp
// Reports the state that attaching the plug-in left in the host, so it has something to show only
// once that has happened. The runtime classes are listed in the order of their registration, not
// sorted, so a change in the plug-in's registration order changes this output. The usage line
// takes no argument and no option. The demo subcommand names it as the first of its steps, ahead
// of making keys and recording.
int pluginInfoCommand(Context& ctx); // PluginInfo.cpp
// Many other rows define their input as a folder loaded as raw-load loads it: raw-render,
// raw-pictures, filter, apd, seam-errors, targets-detect and more. A change to the loading rules
// here must be carried through to them and to their texts. The printed statistics date from before
// the first-load filter set, so their counts need not match the points left after it. The ratio is
// points per second over 976,562.5: 40,000,000 points in 20 s are 2,000,000 a second, a ratio of
// 2.048. A warning still counts as exit 0.
int rawLoadCommand(Context& ctx);    // RawLoad.cpp
// The PATH arguments share one project, so their order shows in the tree: of three scans with the
// same group, the first is filed without a group folder, and the second makes the folder appear.
// This goes through the host's import, unlike raw-load, which sets up a format-1 folder from its
// scanner parameters; here such a folder is not a native scan file. One failing PATH is enough for
// exit 1, with its message under failures, and with --load a scan that was imported but did not
// load counts as failing too.
int scanImportCommand(Context& ctx); // ScanImport.cpp
int rawRenderCommand(Context& ctx);  // RawRender.cpp
// Neighbour numbers in the --placement output are positions in the printed list, which is ordered
// by name, so they mean something only together with that order; -1 stands for no neighbour. The
// extra options add checks as well as output: with --prepared, --corrected or --placement, a
// picture that decodes but fails the added step also turns the exit code to 1. A scan without
// pictures is a success. With both --out and --corrected, six pictures can give twelve files,
// NAME.png and NAME-corrected.png for each, in a DIR that must already exist.
int rawPicturesCommand(Context& ctx); // RawPictures.cpp
// What exit 0 means depends on the format. In format 1 the signature covers the root entry, the
// scanner parameters and the first 10,000 bytes of data stream 0, so the byte at offset 9,999 is
// under it and the one at offset 10,000 is not; a hash list is checked as well when there is one.
// In format 2 each listed file is compared with its hash, and the list's signature with the
// trusted keys. Paths inside the settings are relative to the settings file. Other rows point here
// for that file's format, so keep its description in this row.
int rawVerifyCommand(Context& ctx);  // RawVerify.cpp
// In mode 0 each scan line fills two grid columns: --rows 1000 --cols 500 makes 500 lines of 2,000
// points, a grid of 1,000 by 1,000. In modes 1 and 2 the lines keep their 2,000 points, but the
// grid has 500 columns and the other half carries no distances. Rings default to N / 8 rounded up,
// so 20 pictures give 3. Signing comes after closing and after the Orvix images, which therefore
// exist when the hash list is made. --index and --group need format 2, --orvix format 1.
int rawRecordCommand(Context& ctx);  // RawRecord.cpp
// For a format-1 folder the format is all there is to print; the records, the group, the grid and
// the payload index are read for format 2. A result number has to be read with the item it belongs
// to, since 18 can come from a Parameters record as well as from the payload index. In an archive
// the entries must lie at the root of the zip, not inside a folder. A record or index that fails
// gives exit 1, while a path that holds no raw scan gives 2.
int rawInfoCommand(Context& ctx);    // RawInfo.cpp
// Chains the work of other subcommands in a fixed order: plugin-info, a new key pair, raw-record
// --sign, raw-verify, raw-load. Each step needs the result of an earlier one, so the order cannot
// be changed: signing needs the keys, and verifying needs the signed folder. The keys go into
// DIR/keys next to DIR/scan, because inside the scan folder they would be hashed into its list. A
// second run with the same DIR ends with exit 2, as scan/ and keys/ are there already; without DIR
// each run gets a new temporary folder.
int demoCommand(Context& ctx);       // Demo.cpp
// Exactly one of the seven filters must be named; none or two give exit 2. --dark plays two parts:
// alone it is a filter, after --first-load it sets that set's threshold, so --first-load --dark
// 200 is still one filter. A coloured point with R, G, B of 200, 100, 0 has lightness (200 + 0) x
// 8 = 1,600 and falls to --dark 2000. For --stray-directions with TOL 0.02, a point at 20 m has a
// near band of 0.04 m, the larger of 0.02 and 0.002 x 20, and a far band of 0.1 x 20 = 2 m.
int filterCommand(Context& ctx);     // Filter.cpp
int apdCommand(Context& ctx);        // Apd.cpp
// The default record has no rows or columns, so a useful estimate starts with --set R.1101 and
// R.1102 or with a record from a file. The --set options are applied in order, so a later one for
// the same attribute wins. For 10,000 rows by 4,000 columns the points alone take 40,000,000 x
// 3.25 bytes, about 124 MiB, or about 92 MiB at 2.4 bytes. A pair of -1 means the record gives no
// eye-safety distances, which differs from the 0 0 of sensor types 12 to 24.
int scanEstimateCommand(Context& ctx); // ScanEstimate.cpp
// Each record gives three files: the last one, a copy under the user's name, and a history copy. A
// scanner record with two module records thus writes nine. Only the history name carries the time,
// so the other two paths stay the same from run to run for one user, while the history grows. The
// stamp ends at seconds, so two runs within the same second share a history name. Serial numbers
// and user names become parts of paths, which is why one that is no plain file name stops the run
// before anything is written.
int paramBackupCommand(Context& ctx);  // ParamBackup.cpp
// The first argument picks one of four forms, and --record changes its meaning with it: for import
// it is the record whose values FILE is read over, for convert the one whose distance calibration
// is applied. Exit 0 does not mean result code 0: import also ends with 0 when it repaired the
// distance table, code 38. In tasks the printed number tells what would change, and only -1 gives
// exit 1; a 4 covers the distance calibration of 3 and the trigger offset as well. A failed export
// must leave an old OUT as it was.
int calibFileCommand(Context& ctx);  // CalibFile.cpp
// The printed status and the exit code are separate numbers: status 0 gives exit 0, any other
// status, such as 3 for too few samples, gives 1, and exit 2 is kept for a wrong option or
// unreadable input. The scanner record comes from --record, else from the raw folder, else from
// the synthetic scanner, so a plain bus frame file is evaluated with synthetic values unless a
// record is named. --mode matters to the point evaluator. --overhead turns theta into pi - theta:
// 0.01 rad becomes about 3.1316.
int inclinationCommand(Context& ctx);  // Inclination.cpp
// Works on format-1 folders, the layout for which raw-record --orvix writes the accessory's files,
// so a recording made that way can serve as input. With --orvix 8 it should list eight raw images
// whose poses lie 2 pi / 8, about 0.785 rad, apart. The scan is added below a project root first,
// because the accessory's data is found through the payload that the parameters name. The store
// given by --store is read and must not be written to. An ordinary scan without the accessory
// gives exit 1, the same as an index error.
int orvixInfoCommand(Context& ctx);  // OrvixInfo.cpp
// The default synthetic grid of 720x300 has the same step both ways: 360 degrees over 720 columns
// and 150 degrees over 300 rows are 0.5 degrees each. The column count covers both halves, the row
// count is per half. Errors are signed, with negative values behind the first half's surface, but
// the statistics are of their absolute values. Cells whose beam meets no surface are counted only
// with --all. An empty map is exit 1 even though nothing went wrong with the command line, since
// there was nothing to measure.
int seamErrorsCommand(Context& ctx);   // SeamErrors.cpp
// A crossing is a point where four squares meet, so the 8 x 6 board has 7 x 5 = 35 of them and
// each of the three 2 x 2 targets has one: 38 in the scene. One missed crossing is enough for exit
// 1. The centre tolerance depends on the range: 1 mm for the targets at 3 and 5 m, 1.5 mm for the
// one at 8 m. --step drives the cost: 20 x 10 degrees at 0.15 mrad are about 2,327 x 1,164 beams,
// at 1 mrad about 349 x 175.
int targetsDetectCommand(Context& ctx); // Targets.cpp
// Each further pass starts again from the measured points and takes over just the refitted sphere,
// so corrections do not pile up on one another; feeding corrected points back in would correct
// them twice. With the defaults the sphere's half angle is 0.0725 / 5 = 14.5 mrad, about 29 cells
// at 0.5 mrad, less a rim where the spot is not wholly on the sphere. Exit 0 needs two things,
// result code 0 and a radius bias below 0.05 mm, so for a 72.5 mm sphere the fit must lie between
// 72.45 and 72.55 mm.
int sphereCorrectCommand(Context& ctx); // Targets.cpp
// Unlike seam-errors, which scans its synthetic room in memory, --synthetic here records a raw
// scan first and then loads it, so the analysis runs inside a load as it does for a real folder.
// The stored angle is D too large, so with the default 0.0005 rad the estimate should come out
// about 0.0005 below the stored value. --dof follows --axis unless given. Exit 0 asks for a run
// that converged, was accepted and was applied, and with --synthetic also landed within two fine
// steps of the truth; a converged but rejected result is exit 1.
int seamLineCommand(Context& ctx);     // SeamLine.cpp
// The two --perturb options set how far the stored matrices start from the truth, so they decide
// how much the mapping has to recover. Six pictures stand at head angles 30, 90, 150, 210, 270 and
// 330 degrees, and a smaller N leaves out the later ones. --single replaces the joint solution
// with its common mount, which is why --log, tied to the joint run, does not go with it. One
// picture without a new matrix, or with more than 1.5 pixels of error, is enough for exit 1, as is
// a pose solver more than 0.5 pixels off.
int cameraMapCommand(Context& ctx);    // CameraMap.cpp

namespace {

// The element type and the count are deduced from the rows, so adding one needs no number changed,
// but each row must be a Command. Fields go by position: name, summary, usage, handler, then a
// hidden flag that only selftest sets and the other rows leave at its default. Neighbouring string
// literals merge, so a usage line without its \n runs into the next. Lose the comma after a
// summary and the handler lands in the usage slot. The compiler does not notice two rows with the
// same name. Rows need not follow the order of the declarations.
constexpr std::array table = {
    Command{"selftest", "Exercise the frame: progress, log records, result, failure",
            "kelvo selftest [--steps N] [--step-ms MS] [--log] [--fail]\n"
            "\n"
            "  --steps N     report progress in N steps (default 20, at most 100000)\n"
            "  --step-ms MS  wait MS milliseconds per step (default 0, at most 10000)\n"
            "  --log         write one model log record at each level\n"
            "  --fail        end as a failed job\n",
            selftestCommand, /*hidden=*/true},
    Command{"bus-dump", "Print the messages of a bus frame file in their text form",
            "kelvo bus-dump FILE [--hex] [--hexdump W] [--meta]\n"
            "\n"
            "  FILE          bus frames, with or without time stamps\n"
            "  --hex         write every payload in hexadecimal\n"
            "  --hexdump W   a hex dump of each payload, W bytes a line, under its line\n"
            "  --meta        put sel=<selection byte> t=<hh:mm:ss.mmm or -> before each line\n"
            "\n"
            "A summary on standard error counts the messages, the bytes left over and the\n"
            "resynchronisation log entries.\n",
            busDumpCommand},
    Command{"bus-make", "Write the bus frames of text-form lines",
            "kelvo bus-make [FILE] [-o OUT] [--selection N] [--stamps [--time hh:mm:ss.mmm]]\n"
            "\n"
            "  FILE           lines \"TYP payload\" or \"TYP $hex bytes\"; standard input when\n"
            "                 missing; empty lines and lines starting with # are skipped\n"
            "  -o OUT         write the frames to OUT instead of standard output\n"
            "  --selection N  the selection byte of every frame (default 0)\n"
            "  --stamps       start every frame with its time stamp (the current time)\n"
            "  --time T       the stamp of every frame, hh:mm:ss.mmm\n"
            "\n"
            "A line that does not parse fails the run (exit 1) and nothing is written.\n",
            busMakeCommand},
    Command{"bus-pictures", "List, count and extract the camera pictures of bus frames or a raw scan folder",
            "kelvo bus-pictures FILE... | FOLDER [--sensor 1|2] [--raw-mode] [--selection N] [--out DIR]\n"
            "\n"
            "  FILE...         bus frame files, read in order as one stream\n"
            "  FOLDER          a raw scan folder: its numbered data streams, in order\n"
            "  --sensor K      the camera sensor kind whose registers carry exposure and gain\n"
            "                  (1 or 2, default 2)\n"
            "  --raw-mode      the counting follows raw frames instead of JPEGs\n"
            "  --selection N   the selection byte of the camera's messages (default 0)\n"
            "  --out DIR       write each picture as DIR/NAME.jpg (raw frames DIR/Picture_RAW_K.raw,\n"
            "                  K the picture's place in the list)\n"
            "\n"
            "Pictures come from \"COO\", \"COL\" and \"COR\" messages, cut at the JPEG markers or at\n"
            "the frame ends, each with the last encoder words, picture identifier, exposure time\n"
            "and gain before it. Lists every picture (broken pieces and raw frames marked), the\n"
            "pictures received, the errors (aborted frames, pieces cut short by a further begin\n"
            "marker, JPEG frames that end before their picture does, pictures of more than\n"
            "64 MiB), the bytes left without an end, the messages,\n"
            "and what the counting listener of the same sensor counted. Progress on standard error.\n"
            "Exit 0 when read (broken pieces are reported, not failures), 1 when a picture cannot\n"
            "be written, 2 for a wrong option or an input that cannot be read.\n",
            busPicturesCommand},
    Command{"plugin-info", "Show what the loaded plug-in registered with the host",
            "kelvo plugin-info\n"
            "\n"
            "The host modules the plug-in found, its runtime classes in the order they were\n"
            "registered, its commands, and the scan class's entry in each operation registry of\n"
            "the host (with --json as one document).\n",
            pluginInfoCommand},
    Command{"raw-load", "Load a raw scan into a scan and report it",
            "kelvo raw-load FOLDER [--threads N] [--store xyz|r] [--max-points N] [--progress]\n"
            "                  [--no-filter] [--settings FILE] [--apd-determination]\n"
            "\n"
            "  FOLDER          a raw scan folder (format 2 also as its zip archive)\n"
            "  --threads N     loading threads (default: the application settings')\n"
            "  --store KIND    the point store: xyz (Cartesian, the default) or r (distances)\n"
            "  --max-points N  the load's point budget\n"
            "  --progress      show the percentage on standard error (also on a terminal)\n"
            "  --no-filter     leave out the first-load filter set (dark points, streaks, spikes\n"
            "                  and strays), which the load runs by default\n"
            "  --settings FILE the key settings (see raw-verify); a signed recording needs its\n"
            "                  signing key's public half to load\n"
            "  --apd-determination  determine the APD artifacts while loading (mode 1 in the\n"
            "                  loaded copy of the scanner parameters) and correct the scan with them;\n"
            "                  a scan that is no full turn from +90 to -60 degrees is left as it is\n"
            "\n"
            "Prints the sizes, loaded, dropped and lost columns, signature revision, range, the\n"
            "stored statistics with their counts (those of the load, before the first-load filter\n"
            "set), the scan line parser's log of the load counted by message (and the lines it\n"
            "filtered), pictures, the points the first-load filter set hit (or off), seconds and\n"
            "points per second with its ratio to 976,562.5.\n"
            "A format-2 raw scan (a folder, a scanner's \".qsx\" folder or its zip archive) is\n"
            "set up by the native scan file import; a format-1 folder by its scanner parameters.\n"
            "Exit 0 for success or a warning, 1 for an error, 2 without a raw scan.\n",
            rawLoadCommand},
    Command{"scan-import", "Import raw scans into one project as the host does and show its tree",
            "kelvo scan-import PATH... [--load] [--store xyz|r] [--settings FILE]\n"
            "\n"
            "  PATH            a raw scan: a folder, a scanner's \".qsx\" folder or its zip archive\n"
            "  --load          load each scan's points after its import\n"
            "  --store KIND    the point store: xyz (Cartesian, the default) or r (distances)\n"
            "  --settings FILE the key settings (see raw-verify); a signed recording needs its\n"
            "                  signing key's public half to load\n"
            "\n"
            "Every PATH goes through the host's import into one project in memory: the native\n"
            "scan file import reads a format-2 raw scan's parameter records (a format-1 folder\n"
            "is not a native scan file), and the scan is filed as a new scan of the project is\n"
            "(a unique scan id, its payload files, and the folder of its scan group, made when\n"
            "the group's second scan arrives). Prints the project's tree: each object's name,\n"
            "class and children; scans with scanId, groupId, rows, columns, payload (path,\n"
            "format, context) and with --load loadResult. Exit 0 when every PATH gave a scan (and\n"
            "loaded), 1 when one did not (its message under failures), 2 for a wrong command line\n"
            "or unreadable key settings.\n",
            scanImportCommand},
    Command{"raw-render", "Load a raw scan folder and write its bitmap as a PNG",
            "kelvo raw-render FOLDER OUT.png [--include-overlap] [--bands N] [--no-filter]\n"
            "                 [--settings FILE]\n"
            "\n"
            "  FOLDER             a raw scan folder (loaded as raw-load loads it)\n"
            "  OUT.png            the picture to write (its folder must exist)\n"
            "  --include-overlap  keep the columns where the first half overlaps the second;\n"
            "                     without it the bitmap is narrower by those columns\n"
            "  --bands N          loading threads and column bands of the rendering (default:\n"
            "                     the application settings', half the cores)\n"
            "  --no-filter        load without the first-load filter set\n"
            "  --settings FILE    the key settings (see raw-verify); a signed recording needs its\n"
            "                     signing key's public half to load\n"
            "\n"
            "One pixel per point, grey from the reflectance through the scan's colour map (its\n"
            "bounds from the statistics when the scan asks for automatic contrast), or the\n"
            "point's colour where the scan carries colour. Prints width, height, bands and the\n"
            "seconds of the rendering. Exit 0 written, 1 the load, the rendering or the writing\n"
            "failed, 2 no raw scan or a wrong command line.\n",
            rawRenderCommand},
    Command{"raw-pictures", "Load a raw scan folder and list (or write) the camera pictures it holds",
            "kelvo raw-pictures FOLDER [--threads N] [--settings FILE] [--out DIR] [--prepared]\n"
            "                  [--corrected] [--placement]\n"
            "\n"
            "  FOLDER           a raw scan folder (loaded as raw-load loads it)\n"
            "  --threads N      loading threads (default: the application settings')\n"
            "  --settings FILE  the key settings (see raw-verify); a signed recording needs its\n"
            "                   signing key's public half to load\n"
            "  --out DIR        write each decoded picture as DIR/NAME.png (DIR must exist)\n"
            "  --prepared       also prepare each picture for colouring: where it looks\n"
            "                   (horizontalAngle, mirrorAngle, verticalAngle, viewDirection,\n"
            "                   viewConeCosine), its usable region (points, centroid, area), the\n"
            "                   weight of its centre pixel and its weight table's key\n"
            "  --corrected      also the bitmap corrected with the scan's reference picture: the\n"
            "                   load's code, the mean decoded and corrected colour, and with --out\n"
            "                   DIR/NAME-corrected.png\n"
            "  --placement      also each picture's place among the others as the colouring\n"
            "                   finds it: midPoint [column, row] in the scan, topmost (the\n"
            "                   picture looking straight up), the seam columns verticalStart and\n"
            "                   verticalEnd, the seam rows horizontalStart and horizontalEnd, the\n"
            "                   right and upper neighbour (index in the list, -1 none) and the\n"
            "                   seams it lies on (kind vertical or horizontal, first, second);\n"
            "                   the pictures are listed in the order taken (by name), and the\n"
            "                   scan's grid is given (columns, rows, columnsPerTurn)\n"
            "\n"
            "Per camera picture of the load: its name, horizontal and vertical encoder, exposure\n"
            "time, gain, format, orientation type, encoded bytes, the decoding's code and the\n"
            "decoded width and height. Exit 0 when every picture decodes (and prepares, loads and\n"
            "is placed, when asked; also when there are none), 1 when the load fails or a picture\n"
            "does not decode, prepare, load or place (they are listed), 2 no raw scan or a wrong\n"
            "command line.\n",
            rawPicturesCommand},
    Command{"raw-verify", "Check the signatures and the hash list of a raw scan folder",
            "kelvo raw-verify FOLDER --settings FILE\n"
            "\n"
            "  FOLDER           a raw scan folder of format 1 or 2\n"
            "  --settings FILE  the key settings, JSON: \"signingKey\" (PKCS#8 DER file),\n"
            "                   \"signingPublicKey\" (PEM file), \"trustedVerificationKeys\"\n"
            "                   ([{\"key\": PEM file, \"hash\": \"SHA-1\" or \"SHA-256\"}]);\n"
            "                   files relative to FILE\n"
            "\n"
            "Format 1: the signature of the signing key over the root entry, the scanner\n"
            "parameters and the first 10,000 bytes of data stream 0 (nothing else is covered),\n"
            "and the hash list when the folder has one. Format 2: every file of the hash list\n"
            "against its hash, and the list's signature against the trusted keys.\n"
            "Exit 0 verified, 1 not verified, 2 no raw scan or unreadable settings.\n",
            rawVerifyCommand},
    Command{"raw-record", "Record a synthetic room scan into a raw scan folder through the scan data writer",
            "kelvo raw-record OUT --rows R --cols C [--mode 0|1|2] [--pad N --payload B] [--ros K] [--force]\n"
            "                 [--scene apd]\n"
            "                 [--sign --settings FILE] [--pictures N [--picture-size WxH]\n"
            "                 [--camera-payload coo|col|cor] [--camera-version 0|1|2] [--rings K]\n"
            "                 [--zenith] [--reference flat|vignette]] [--format 1|2 [--index] [--group UUID]\n"
            "                 [--group-name TEXT]] [--orvix N [--orvix-calibration] [--orvix-yaw RAD]\n"
            "                 [--orvix-mount ID] [--orvix-raw rgb|cfa]]\n"
            "\n"
            "  OUT           the raw scan folder to make\n"
            "  --rows R      the grid's rows, 1 to 100,000; every line has 2R points\n"
            "  --cols C      scan lines, 1 to 100,000; the grid has 2C columns in mode 0, C otherwise\n"
            "  --mode M      column operation mode: 0 both halves (default), 1 first, 2 second\n"
            "  --pad N       N PAD messages spread over the lines ...\n"
            "  --payload B   ... of B random bytes each (at most 65535)\n"
            "  --ros K       K ROS bridge records\n"
            "  --force       record into an existing OUT (entries it does not write stay)\n"
            "  --sign        after closing: the format-1 signature, the sequence id and the\n"
            "                hash list with its overall hash and signature (format 2: the sequence\n"
            "                id and the hash list)\n"
            "  --settings F  the key settings (see raw-verify)\n"
            "  --pictures N  N camera pictures of the room spread over the lines, each after an ENC\n"
            "                (its horizontal and mirror encoder index), a PIC (1000 + k) and the\n"
            "                camera's exposure and gain registers; the record's camera field is the\n"
            "                nominal camera of --camera-version, the pictures are what it sees\n"
            "  --camera-version V  the camera field's calibration version, 0 (default), 1 or 2\n"
            "  --rings K     the pictures in K rings (default N / 8 rounded up), each of N / K\n"
            "                azimuths spread over the turn, the rings spread over the vertical range\n"
            "  --zenith      one of the N pictures looks straight up\n"
            "  --reference R the camera's reference picture: flat (default; no correction) or\n"
            "                vignette (darker towards the edges)\n"
            "  --picture-size WxH  their size (default 640x480, each 8 to 8192)\n"
            "  --camera-payload F  how the camera sends them: coo (JPEG bytes, the default), col\n"
            "                (10-bit samples) or cor (framed symbols); the result lists them with the\n"
            "                camera sensor kind their registers are written for (bus-pictures --sensor)\n"
            "  --format F    the folder layout: 1 (default) or 2 (the streams under ScanData, a\n"
            "                Version entry \"2\" and the four Parameters records; see raw-info)\n"
            "  --index       format 2: two payload files, \"Pictures/Cam 1.jpg\" and\n"
            "                \"Reports/report.txt\", and the payload Index that lists them\n"
            "  --group UUID  format 2: the scan group the scan belongs to (R 29)\n"
            "  --group-name TEXT\n"
            "                format 2: the group's name (R 30)\n"
            "  --orvix N     format 1: the panoramic camera accessory's recording, after closing and\n"
            "                before signing: N images of 800x600 (Orvix/imgKK.tif, 1 to 64) taken\n"
            "                2 pi / N apart, their index Orvix/index.json (serial ORVIX-0001) and the\n"
            "                payload index Orvix/payload.json that the parameters name (R 106)\n"
            "  --orvix-calibration  mark the recording as the accessory's calibration scan\n"
            "  --orvix-yaw RAD      the accessory's turn on its mount, baked into the images (default\n"
            "                0.02, at most 0.5 either way)\n"
            "  --orvix-mount ID     the mount's id (default mount-1)\n"
            "  --orvix-raw F        the images as rgb (8-bit RGB TIFF, the default) or cfa (16-bit\n"
            "                RGGB mosaic)\n"
            "  --scene apd   instead of the room: the scene of apd --generate RxC (R 48 to 20,000,\n"
            "                C 96 to 40,000, mode 0 only, with --force alone), lines of about 2.4 R\n"
            "                measuring positions from +90 down to -60 degrees with the reference\n"
            "                target below the view; raw-load --apd-determination corrects it\n"
            "\n"
            "Every line goes in as rows and as SCN frames (with encoder and reference words) of a\n"
            "whole mirror revolution; in modes 1 and 2 the half not recorded has no distances.\n"
            "The scanner record and its view describe the grid, so raw-load (format 1) and\n"
            "raw-info (format 2) give it back. Only a signed recording announces a signature\n"
            "revision (5). A recording larger than the volume's free space is refused first\n"
            "(exit 2). The result lists the entries with their sizes, the scan data stream count\n"
            "and any non-zero writer result; those fail the run (exit 1).\n",
            rawRecordCommand},
    Command{"orvix-info", "Show the panoramic camera accessory's data of a raw scan folder",
            "kelvo orvix-info FOLDER [--store DIR]\n"
            "\n"
            "  FOLDER       a format-1 raw scan folder\n"
            "  --store DIR  the calibration data store kept in the folder DIR (nothing is written to it)\n"
            "\n"
            "Adds the scan with the payload its parameters name below the project root, as the\n"
            "import does, and prints what the accessory's code finds: orvixScan, calibrationScan,\n"
            "sourceKind (the kind of source that recognises the scan), the device (serial number\n"
            "and mount id, or null), the index's result (0; 27 no index, 32 not JSON, 9 unreadable,\n"
            "95 invalid, 248 no JSON), each raw image (name, steps, pose, whether its stream opened and it decoded, its size),\n"
            "the calibrations of the tree and of the store and the imaging library's version.\n"
            "Exit 0 for an accessory scan, 1 for none or an index error, 2 for bad usage or no raw\n"
            "scan.\n",
            orvixInfoCommand},
    Command{"raw-info", "Show what the import of a raw scan folder or archive reads",
            "kelvo raw-info PATH\n"
            "\n"
            "  PATH  a raw scan folder, or a scan archive (a zip of one, its entries at the root)\n"
            "\n"
            "Prints the raw scan format. For format 2 also: the result of reading each of the\n"
            "four Parameters records (0, 17 missing, 16/18 unreadable, 22 malformed), the sensor\n"
            "type and serial number, the scan group's id and name, the grid the import sizes\n"
            "(columns and rows), the result of the payload index (0; 45 a name outside the scan,\n"
            "182 missing, 18 unreadable in the archive, 248 invalid, 209 files not added) and the\n"
            "payload objects it would add. Exit 0 read, 1 when a record or the index failed, 2 for\n"
            "a wrong command line or a path that holds no raw scan.\n",
            rawInfoCommand},
    Command{"filter", "Load a raw scan folder and run one point filter over it",
            "kelvo filter FOLDER FILTER [--threads N] [--highlight] [--settings FILE]\n"
            "\n"
            "  FOLDER            a raw scan folder, loaded as raw-load loads it (the first-load\n"
            "                    filters left out)\n"
            "  FILTER            one of the seven below\n"
            "  --dark T          points whose reflectance is below T (0 to 65535; coloured points\n"
            "                    by their lightness, (max + min of R, G, B) x 8)\n"
            "  --zone MIN MAX    points nearer than MIN or farther than MAX metres\n"
            "  --stray W TOL FRAC\n"
            "                    points of which fewer than the fraction FRAC (0 to 1) of the\n"
            "                    neighbours in a W x W window (W 1 to 255) lie within TOL metres\n"
            "                    of their distance\n"
            "  --stray-directions W TOL FRAC TYPE\n"
            "                    the same with a near band (the larger of TOL and 0.1 TOL per\n"
            "                    metre of range) and a far band (5 TOL per metre); for what the\n"
            "                    bands leave open, the share of neighbours on the local surface,\n"
            "                    found along the grid: TYPE 0 four chords, 1 two chords, 2 four rays\n"
            "  --streak          mixed pixels along the scan columns: points at a jump of the\n"
            "                    distance that fit neither the line of the points before them nor\n"
            "                    that of the points after them\n"
            "  --preparation     the first stage of the first-load set alone: streaks and spikes\n"
            "                    deleted, the points it cannot judge marked as stray candidates\n"
            "  --first-load [--dark T] [--window W] [--tol X] [--frac F]\n"
            "                    the set a first load runs: dark points below T, streaks and\n"
            "                    spikes, then the candidates by the share FRAC of their W x W\n"
            "                    neighbours near their local surface (within X metres); defaults\n"
            "                    100, 5, 0.05 and 0.5, the application's default filter settings\n"
            "  --threads N       blocks of columns run in parallel (default: the hardware threads)\n"
            "  --highlight       colour the points red instead of deleting them\n"
            "  --settings FILE   the key settings (see raw-verify); a signed recording needs its\n"
            "                    signing key's public half to load\n"
            "\n"
            "Prints the filter, the grid, the points hit (the line filters and the set count the\n"
            "candidates they keep, not the dark points they delete), deleted and loaded (with\n"
            "--preparation the candidates marked), whether the run was complete, the threads,\n"
            "seconds and points per second with its ratio to 976,562.5. Progress on standard\n"
            "error (not for the set). Exit 0 done, 1 when the load or the filter run fails, 2 for\n"
            "a wrong option, no filter or two, and a folder without a raw scan.\n",
            filterCommand},
    Command{"calib-file", "Read compensation data files, convert distances, import into and export from a raw scan",
            "kelvo calib-file import FILE [--record IN.tzrec] [-o OUT.tzrec]\n"
            "       kelvo calib-file convert --record REC [--reverse] [--stored]\n"
            "       kelvo calib-file tasks FOLDER FILE [--settings KEYS]\n"
            "       kelvo calib-file export FOLDER -o OUT.tzrec [--settings KEYS]\n"
            "\n"
            "  import   reads FILE, a compensation data file (first line \"# Varnel Compensation\n"
            "           Data\", \"# Tz Calibration \" or \"# TRAVO Compensation Data\"), over the\n"
            "           values of IN (a scanner parameter record) or of a fresh record; prints the\n"
            "           result code and the values read, and with -o writes IN with them.\n"
            "           Exit 0 (also when the distance table was repaired, code 38), 2 when FILE\n"
            "           cannot be opened or is not a compensation data file, 1 otherwise\n"
            "  convert  reads lines \"distance grey [row column angle]\" from standard input and\n"
            "           prints \"distance reflectance\" for each: raw to real through the distance\n"
            "           calibration of REC, or real to raw with --reverse; prepared as for a raw\n"
            "           load, or for a stored one with --stored\n"
            "  tasks    loads the raw scan FOLDER (as raw-load does) and tells what importing FILE\n"
            "           (a compensation data file or a record) would change: -1 nothing can be\n"
            "           imported (exit 1), 0 nothing, 1 the calibration version, 3 the distance\n"
            "           calibration, 4 that and the trigger offset\n"
            "  export   loads the raw scan FOLDER and writes its calibration to OUT, a record\n"
            "           holding only what the calibrations write; an old OUT stays when that fails\n"
            "  --settings KEYS  the key settings (see raw-verify): a signed recording loads only\n"
            "           with its signing key's public half; a folder that does not load fails\n",
            calibFileCommand},
    Command{"demo", "Record, sign, verify and load a small synthetic scan",
            "kelvo demo [DIR]\n"
            "\n"
            "  DIR  a folder for the run (made when missing; a new temporary folder when\n"
            "       omitted); it must not hold scan/ or keys/ yet\n"
            "\n"
            "With the plug-in attached: plugin-info; a key pair made for this run into DIR/keys\n"
            "(outside the scan folder, so that no key is hashed into its list); raw-record\n"
            "--sign of a synthetic room (40,000 rows x 8 columns) into DIR/scan; raw-verify;\n"
            "raw-load (with the first-load filter set). Prints \"verified\" and the load summary.\n"
            "Exit 2 when DIR already holds a run, 1 when a step fails (named in the error).\n",
            demoCommand},
    Command{"apd", "Find the APD artifacts of a raw scan or of a synthetic scene, and list those stored",
            "kelvo apd FOLDER | --generate ROWSxLINES [options]\n"
            "\n"
            "  FOLDER          a raw scan folder: the artifacts stored in its scanner parameters with\n"
            "                  their compensation version; then the scan is loaded as raw-load loads\n"
            "                  it, without its stored artifacts (so the reflectance stays uncorrected),\n"
            "                  and searched\n"
            "  --store xyz|r, --threads N, --settings FILE\n"
            "                  with a FOLDER: as for raw-load\n"
            "  --generate RxL  a synthetic scan of R rows per half and L scan lines (R 48 to 20000,\n"
            "                  L 96 to 40000) with two artifacts of known shape: a sun artifact of\n"
            "                  12 lines at L/4 under a band of sunlight (raised reference\n"
            "                  reflectance, brighter sky) and a high-reflectivity artifact of 48 lines\n"
            "                  at L/2 behind a bright target (rows 2R-40 .. 2R-33 of the image, a\n"
            "                  dip of the lines' reference reflectance); searched, and the truth\n"
            "                  found or missed is listed\n"
            "  --seed N        the scene's noise (default 1)\n"
            "  --apply-truth   store the truth in the scan's parameters, build the distance\n"
            "                  calibration from them as a raw load does, and correct the scan with\n"
            "                  its artifacts compensation; reports the blocks, the changed points, the\n"
            "                  largest difference to the clean scene inside the blocks, whether the\n"
            "                  points outside them stayed, and the spectral energy before and after\n"
            "  --determine     then fit the found artifacts as a load's determination does and\n"
            "                  report optimisation (blocks, fitted artifacts, energy before and after,\n"
            "                  with --generate the largest difference to the truth's correction)\n"
            "  --apply         with --determine and --generate: store and apply the fitted\n"
            "                  artifacts as --apply-truth does the truth\n"
            "  --mark          then run the host command PtSetObject:ApdArtifactsDetection on the\n"
            "                  scan (selected as a user selects it) and count the points it coloured\n"
            "                  with each marker (marks: firstColumn green, lastColumn blue, rows\n"
            "                  black, ignored red); not with --apply-truth\n"
            "  --image FILE.png  with --mark: the scan's colours as a PNG of rows x columns\n"
            "                  (marked points in their colour, the others grey); an existing FILE\n"
            "                  is kept (exit 1) unless --force\n"
            "  --progress      report the steps (and the search) on standard error\n"
            "\n"
            "The search finds sun artifacts only where the scan sees sky: a region without\n"
            "distance of at least 10,000 pixels in the scan line image (2 x rows by lines), which\n"
            "in the synthetic scene takes about 260 lines. A high-reflectivity artifact is found\n"
            "behind a target that dims the reference reflectance of its lines; its search needs\n"
            "100 valid rows in the window after the target (in the scene from R = 240 on). A\n"
            "correction block is at most a quarter of the lines wide: the\n"
            "48-line artifact is corrected from 272 lines on, the 12-line one from 128; with\n"
            "neither, exit 1. Exit 0 done, 1 a step failed (the load, the search, stored records\n"
            "that do not read), 2 a wrong command line or no raw scan in FOLDER.\n",
            apdCommand},
    Command{"inclination", "Evaluate the inclinometer samples of a bus frame file or a raw scan",
            "kelvo inclination INPUT [--record FILE] [--evaluator point|calibration|scan] [--mode 0|1]\n"
            "                  [--overhead]\n"
            "\n"
            "  INPUT          bus frames (as bus-make writes them) or a raw scan folder\n"
            "  --record FILE  the scanner parameter record in its text form (default: a raw\n"
            "                 folder's stored record, else the synthetic V6 scanner's)\n"
            "  --evaluator E  scan (default): the tilt of the run with both axes' constant terms;\n"
            "                 point: the tilt so far (--mode 0) or one axis from the last sample\n"
            "                 (--mode 1); calibration: new scales, offsets and phases for a tilt\n"
            "                 of 15 degrees\n"
            "  --overhead     the scanner hangs upside down (point and scan: pi - theta)\n"
            "\n"
            "The samples are the IND messages, gated by SSP states and steered by INC commands\n"
            "as a scan load does. Prints status (0 done, 1 no sampling frequency or encoder\n"
            "resolution, 3 too few samples, 5 not calibrated, 8 no inclinometer field, 9 an\n"
            "invalid sample), theta and phi (rad), the tilt axis, count (records decoded) and\n"
            "the result attributes that differ from the record's, by index.\n"
            "Exit 0 for status 0, 1 for another status, 2 for a wrong option or unreadable input.\n",
            inclinationCommand},
    Command{"scan-estimate", "Eye-safety distance, sizes and times of a scan before it is recorded",
            "kelvo scan-estimate [--record FILE] [--set F.A=V]... [--free PATH]\n"
            "\n"
            "  --record FILE  a scanner parameter record in its text form (default: the synthetic\n"
            "                 V6 scanner: sensor type 10, 40,000 vertical steps, base rate\n"
            "                 122070.3125 Hz, a full turn, no rows or columns)\n"
            "  --set F.A=V    set attribute A of field F (R: of the record itself) to V, read as\n"
            "                 that attribute reads its text; repeatable, applied in order\n"
            "  --free PATH    also the free space of PATH's volume, in whole MiB (\"?\" when it\n"
            "                 cannot be told)\n"
            "\n"
            "eyeSafety: the two eye-safety distances (-1 -1 when the record gives none, 0 0 for\n"
            "sensor types 12 to 24); fileSize, fileSizeFlag (2.4 instead of 3.25 bytes a point),\n"
            "fileSizeColor (with the pictures) and helicalSize in MiB; points of one vertical line\n"
            "over the view's rows; pointDistance in mm at 10 m; scanTime, colorTime and totalTime\n"
            "in seconds. Useful attributes: 2.28 sensor type, 2.1003 measurement rate, 2.1004 its\n"
            "base, 4.16 vertical steps, 4.32 trigger subsampling, 5.29 oversampling, 6.52\n"
            "exposures a picture, 2.50 colour, 2.108 scan mode (1, 2 helical), R.1101/R.1102 rows\n"
            "and columns, R.1107/R.1108 column angles (rad), R.1202 laser power (W).\n"
            "Exit 0; 1 when the total time cannot be told (a record without camera field); 2 for\n"
            "a wrong option, an unreadable record or an attribute the record does not have.\n",
            scanEstimateCommand},
    Command{"seam-errors", "The seam-line error map of a raw scan or of a synthetic scan with a known angular error",
            "kelvo seam-errors (FOLDER | --synthetic [--size CxR] [--dof N] [--delta D] [--seed S])\n"
            "                  [--value V] [--all] [--map FILE] [--set NAME=VALUE,...] [--progress]\n"
            "\n"
            "  FOLDER         a raw scan folder, loaded as raw-load loads it\n"
            "  --synthetic    a room scanned in memory (C columns over both halves, R rows per half over\n"
            "                 +90 ... -60 degrees; default 720x300) whose stored angular parameter N\n"
            "                 (0 ... 4, default 0) is off by D rad (default 0); --seed S its texture\n"
            "  --value V      angular parameter 0 (the mirror angle offset, rad) the errors are computed\n"
            "                 with (default: the scan's)\n"
            "  --all          every second-half point of the seam lines, not only the filtered ones\n"
            "  --map FILE     write the map as \"column,row,error\" lines (error in m)\n"
            "  --set N=V,...  seam-line settings by their names (e.g. minDistance=0.5,maxDistance=30)\n"
            "  --progress     report the progress on standard error (also when it is a terminal)\n"
            "\n"
            "The seam lines are the strips where the two scan halves meet, near 0 and 180 degrees; the\n"
            "first half's points there are meshed and every second-half point's distance to that\n"
            "surface is its error (signed: negative behind the surface). Reports the cells, the\n"
            "first-half cells whose beam meets no surface (uncovered; only with --all), and the mean,\n"
            "median and largest |error|; with --synthetic also the truth. Exit 0 with a non-empty\n"
            "map, 1 when the map is empty (no seam line, too few points, or cancelled), 2 for a wrong\n"
            "command line, refused settings or no raw scan in FOLDER.\n",
            seamErrorsCommand},
    Command{"targets-detect", "Find checkerboard targets in a scene of known targets or a raw scan",
            "kelvo targets-detect (--scene targets | FOLDER) [--step MRAD] [--threads N] [--noise MM]\n"
            "                     [--crosscheck]\n"
            "\n"
            "  --scene targets  a sector of 20 x 10 degrees scanned in memory: three 2 x 2 targets of\n"
            "                   0.1 m squares at 3, 5 and 8 m (tilted 0, 30, 45 degrees), an 8 x 6\n"
            "                   board of 4 cm squares at 4 m (35 crossings), an edge, blobs, a dark\n"
            "                   plane and a pattern folded over a 90 degree edge before a wall at 10 m\n"
            "  FOLDER           a raw scan folder, loaded as raw-load loads it\n"
            "  --step MRAD      the scene's angular step (0.1 ... 1, default 0.15)\n"
            "  --threads N      the search's worker threads (0 ... 256; default: the machine's)\n"
            "  --noise MM       range noise of the scene (standard deviation, 0 ... 10 mm)\n"
            "  --crosscheck     also OpenCV's own corners of the board (findChessboardCorners on its\n"
            "                   8-bit reflectance image): each should have a target within 0.25 cell\n"
            "\n"
            "Runs the host command Chessboard2:Detect with the scan object selected and lists the\n"
            "checkerboards it files below the scan: centre, normal and plane deviation (m, scan\n"
            "coordinates) and the fractional cell (column, row). With --scene, each is matched to the\n"
            "truth (centre error, normal error; tolerance 1 mm, 1.5 mm beyond 6 m, and 1 degree).\n"
            "Exit 0; 1 when the detection showed a message, a crossing of the scene was missed or the\n"
            "cross-check failed; 2 for a wrong option or an unreadable folder.\n",
            targetsDetectCommand},
    Command{"sphere-correct", "Correct a sphere target's points for the laser spot and refit the sphere",
            "kelvo sphere-correct --scene sphere [--distance M] [--radius M] [--smear K] [--passes N]\n"
            "\n"
            "  --scene sphere   a sphere before a wall at 8 m, +-1.5 degrees scanned at 0.5 mrad; each\n"
            "                   sphere cell's distance is that of its spot's response-weighted centroid\n"
            "                   (a Gaussian beam of waist 1.5 mm, 1550 nm, smeared over K rows)\n"
            "  --distance M     the sphere's distance (1 ... 7.5, default 5)\n"
            "  --radius M       its radius (0.02 ... 0.3, default 0.0725)\n"
            "  --smear K        the smear in rows (1 ... 40, default 12)\n"
            "  --passes N       corrections (1 ... 10, default 2): each further pass starts from the\n"
            "                   measured points again with the sphere the last pass refitted\n"
            "\n"
            "Selects the cells whose whole spot lies on the sphere, fits a sphere to them, runs the\n"
            "sphere correction registered for the scan's class and fits again. Reports the result\n"
            "code, the selected, corrected and deleted points and both fits (radius, bias, centre\n"
            "error, RMS, in mm) against the truth. Exit 0 for result 0 with the radius bias after\n"
            "below 0.05 mm, 1 otherwise, 2 for a wrong option.\n",
            sphereCorrectCommand},
    Command{"seam-line", "The seam-line self-calibration of a raw scan as the host runs it after a load",
            "kelvo seam-line (FOLDER | --synthetic [--size CxR] [--dof N] [--delta D] [--seed S]\n"
            "                [--keep DIR]) [--axis N] [--initial-registration] [--set NAME=VALUE,...]\n"
            "                [--threads N] [--progress]\n"
            "\n"
            "  FOLDER                  a raw scan folder, loaded as raw-load loads it with the analysis\n"
            "                          enabled: the load itself runs \"DoSeamLineAnalysis\" and applies an\n"
            "                          accepted result to the scan's calibration and points\n"
            "  --synthetic             the seam room (default 1800x750 cells) recorded as a raw scan\n"
            "                          whose stored angular parameter N (0, 1, 2 or 4; default --axis)\n"
            "                          is D rad too large (default 0.0005), then loaded as FOLDER\n"
            "  --keep DIR              keep the recording as DIR (a new folder; default: a temporary\n"
            "                          folder, removed afterwards)\n"
            "  --axis N                the angular parameter to recalibrate: 0, 1, 2 or 4 (default 0)\n"
            "  --initial-registration  correct parameter 0 first by registering the seam lines\n"
            "  --set N=V,...           seam-line settings by their names (e.g. costFunction=0)\n"
            "  --threads N             loading threads (default: the settings')\n"
            "  --progress              report the progress on standard error (also when it is a terminal)\n"
            "\n"
            "Reports the run's result code (0 converged, 1 refused or a limit, 24 cancelled, 27 no data,\n"
            "-1 refused settings), the start and corrected angles (parameters 0, 1, 2, 4), whether the\n"
            "result was accepted and applied, the last iteration's candidates with their error\n"
            "statistics, and the analysis' log; with --synthetic also the truth and whether the\n"
            "estimate lies within two fine steps of it. Exit 0 when the run converged and its result\n"
            "was accepted and applied (--synthetic: also within the tolerance), 1 otherwise, 2 for a\n"
            "wrong command line, an unknown setting, no raw scan in FOLDER or an existing DIR.\n",
            seamLineCommand},
    Command{"camera-map", "Map earlier-camera pictures onto a synthetic room scan and check the matrices",
            "kelvo camera-map --scene room [--pictures N] [--perturb-phi DEG] [--perturb-t M]\n"
            "                 [--subsample LIST] [--single] [--log FILE]\n"
            "\n"
            "  --scene room       the room scan of the earlier camera (3600 x 1500 cells, walls of\n"
            "                     random blobs, a checkerboard) with pictures of 1000 x 800 pixels\n"
            "                     from a camera mounted rigidly on the head\n"
            "  --pictures N       pictures at head angles 30, 90, ... degrees (1 ... 6, default 6)\n"
            "  --perturb-phi DEG  added to each stored matrix's phi (within +-5, default 0.5)\n"
            "  --perturb-t M      added to each stored translation component (within +-0.04 m,\n"
            "                     default 0.01)\n"
            "  --subsample LIST   the subsampling factors of the refinement, e.g. 2,1 (default 1)\n"
            "  --single           map the pictures one by one through the host's colour mapping\n"
            "                     operation instead of all together with the common mount\n"
            "  --log FILE         the colour mapping's debug log (all together only)\n"
            "\n"
            "Reports per picture the true, initial and final pose, the errors against the truth,\n"
            "the candidates and pairs the final matrix sees and the reprojection error; and two\n"
            "cross-checks: OpenCV's pose solver on the final pairs and the board's corners found\n"
            "in the pictures. Exit 0 when the mapping succeeded, every picture took a new matrix\n"
            "that projects the scan within 1.5 pixels (root mean square) of the true projection,\n"
            "and the pose solver agrees within 0.5 pixels; 1 otherwise, 2 for a wrong command line.\n",
            cameraMapCommand},
    Command{"param-backup", "Back a scanner parameter record up into a storage folder's history",
            "kelvo param-backup DIR [--record FILE]\n"
            "\n"
            "  DIR            the storage folder; it must exist and be writable\n"
            "  --record FILE  the record to back up (default: the synthetic V6 scanner's, serial\n"
            "                 SYN0000001)\n"
            "\n"
            "Checks that DIR can be written (waiting up to 5 s), then writes\n"
            "DIR/Scanner/N/LastScannerParameter.txt with the copies ScannerParameter_U.txt and\n"
            "History/ScannerParameter_U_T.txt, and the same three files for each module record M\n"
            "of the record under DIR/Modules/M/N/ (N the serial number, U the user, T the time as\n"
            "YYYYMMDD_HHMMSS). A serial number or user name that is no plain file name writes\n"
            "nothing. Lists the files written.\n"
            "Exit 0 when every file was written, 1 otherwise, 2 for a wrong option or an\n"
            "unreadable record.\n",
            paramBackupCommand},
};

} // namespace

// The one symbol by which the table leaves this module. C linkage keeps the name unmangled despite
// the namespace, so it can be looked up as plain kelvoCommandTable, and default visibility keeps
// it exported even when the module is built with hidden symbols. Renaming it breaks such a lookup
// at run time, not at build time. A lookup by name does not check types either, so both sides must
// be built with the same CommandTable and Command layouts; after a change to Command.h, rebuild
// them together.
extern "C" __attribute__((visibility("default"))) const CommandTable* kelvoCommandTable()
{
    // Static, because the caller receives its address and a local would be gone on return. It
    // holds a pointer to the first row and the count, 25 at present, and copies no rows; that
    // works because the array and its string literals have static storage too. Every call returns
    // the same address, and the caller must not free it. Rows, texts and handler addresses all
    // live in this module, so the pointer is good only while the module stays loaded, and a caller
    // that unloads it must drop the table first.
    static const CommandTable t{table.data(), table.size()};
    return &t;
}

} // namespace kelvo::cli
