// The Debian package and the tarball as a user installs them: the package
// unpacked into a root of the test's own, the plug-ins loaded from there as
// hosts find them, the unpacked tools run, the man pages rendered, and the
// package's own metadata held to what its binaries need.

#include "HostExpectations.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <set>

#include <unistd.h>

using namespace korvane::host;

namespace
{
// The package's Version field, the VST3's description, the tool's --version line, the man page
// footer and the tarball's folder prefix are all held to this one string.
const juce::String version (KORVANE_PROJECT_VERSION);

// What a finished command leaves behind, copied out so that it outlives the process object.
struct Run
{
    // Keeps this value when the command could not be started, so a caller that expects exit code 0
    // fails too.
    juce::uint32 exitCode = 255;
    juce::String output;
};

// A command's standard output (and, with `withErrors`, its standard error).
Run run (const juce::StringArray& command, bool withErrors = true)
{
    juce::ChildProcess process;
    Run result;
    // The arguments go to the program as a list, without a shell, so paths with spaces need no
    // quoting here.
    if (! process.start (command, withErrors ? (juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr)
                                             : juce::ChildProcess::wantStdOut))
    {
        // A non-fatal failure, because an ASSERT macro returns void and cannot be used in a
        // function that returns a Run.
        ADD_FAILURE() << "cannot run " << command.joinIntoString (" ");
        return result;
    }
    // Reading comes before waiting: a child that fills the pipe blocks until someone drains it,
    // and would never finish if we waited first. The two minutes below count from the end of the
    // output.
    result.output = process.readAllProcessOutput();
    if (! process.waitForProcessToFinish (120000))
        ADD_FAILURE() << command.joinIntoString (" ") << " did not finish";
    result.exitCode = process.getExitCode();
    return result;
}

// Runs through the shell, for a redirect or an environment of its own.
Run shell (const juce::String& script, bool withErrors = true)
{
    // The exit code is the shell's, which for a pipeline is that of its last command.
    return run ({ "/bin/sh", "-c", script }, withErrors);
}

// Makes a path one literal word for shell(). A single quote cannot be escaped inside single
// quotes, so the text is closed, an escaped quote added and the text reopened: it's becomes
// 'it'\''s'.
juce::String quoted (const juce::File& file)
{
    return "'" + file.getFullPathName().replace ("'", "'\\''") + "'";
}

// The tests share one unpacked tree, made before the first of them and deleted after the last, so
// a test must read it and leave it unchanged. The state is static because googletest builds a new
// fixture object for each test.
class Package : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The process ID keeps test processes that run at the same time out of each other's
        // folder; the delete below clears what an earlier process with the same ID may have left.
        rootFolder() = juce::File (KORVANE_PACKAGE_WORK).getChildFile ("root-" + juce::String (getpid()));
        rootFolder().deleteRecursively();
        ASSERT_TRUE (rootFolder().createDirectory());
        const auto unpacked = run ({ "dpkg-deb", "-x", KORVANE_PACKAGE_DEB, rootFolder().getFullPathName() });
        ASSERT_EQ (unpacked.exitCode, 0u) << unpacked.output;
    }

    static void TearDownTestSuite() { rootFolder().deleteRecursively(); }

    // A static local returned by reference, so SetUpTestSuite can assign it. Until then it is an
    // empty File.
    static juce::File& rootFolder()
    {
        static juce::File folder;
        return folder;
    }

    // The path must not begin with a slash: getChildFile takes an absolute path as it is, which
    // would lead out of the unpacked tree.
    static juce::File root (const juce::String& path) { return rootFolder().getChildFile (path); }

    // Reads a control field from the .deb itself, not from the unpacked tree. Standard error is
    // left out so that the result holds the value alone, and the exit code is dropped, so callers
    // judge the text.
    static juce::String field (const char* name)
    {
        return run ({ "dpkg-deb", "-f", KORVANE_PACKAGE_DEB, name }, false).output.trim();
    }

    static const std::vector<juce::File>& binaries()
    {
        // Built at the first call and kept, so that call must come after SetUpTestSuite has set
        // the root folder.
        static const std::vector<juce::File> files { root ("usr/bin/korvane"), root ("usr/bin/korvane-render"),
                                                     root ("usr/lib/vst3/KORVANE.vst3/Contents/x86_64-linux/KORVANE.so"),
                                                     root ("usr/lib/lv2/KORVANE.lv2/libKORVANE.so") };
        return files;
    }
};
} // namespace

TEST_F (Package, PutsEachPartWhereLinuxLooksForIt)
{
    EXPECT_EQ (field ("Package"), "korvane");
    EXPECT_EQ (field ("Version"), version);

    for (const auto& file : binaries())
        EXPECT_TRUE (file.existsAsFile()) << file.getFullPathName();
    for (const auto* path : { "usr/lib/vst3/KORVANE.vst3/Contents/Resources/moduleinfo.json", "usr/lib/lv2/KORVANE.lv2/manifest.ttl",
                              "usr/lib/lv2/KORVANE.lv2/dsp.ttl", "usr/lib/lv2/KORVANE.lv2/presets.ttl",
                              "usr/share/man/man1/korvane-render.1.gz", "usr/share/man/man1/korvane.1.gz",
                              "usr/share/doc/korvane/copyright", "usr/share/doc/korvane/CHANGELOG.md.gz" })
        EXPECT_TRUE (root (path).existsAsFile()) << path;

    // The factory presets, where VST3 hosts on Linux look for every user's.
    const auto presets = root ("usr/share/vst3/presets/ostrivel/KORVANE").findChildFiles (juce::File::findFiles, false, "*.vstpreset");
    const auto built = juce::File (KORVANE_VST3_PRESETS).findChildFiles (juce::File::findFiles, false, "*.vstpreset");
    // Without this, two empty folders would pass the comparison of counts below.
    EXPECT_FALSE (built.isEmpty());
    EXPECT_EQ (presets.size(), built.size());

    // The programs run; the plug-ins are loaded, not run.
    for (const auto* path : { "usr/bin/korvane", "usr/bin/korvane-render" })
        EXPECT_EQ (access (root (path).getFullPathName().toRawUTF8(), X_OK), 0) << path;
}

TEST_F (Package, TheVst3LoadsFromItsInstalledPathAndGates)
{
    juce::VST3PluginFormat format;
    juce::PluginDescription description;
    // The bundle's folder is passed, not the .so inside it.
    auto instance = createInstance (format, root ("usr/lib/vst3/KORVANE.vst3").getFullPathName(), &description);
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (description.name, "KORVANE");
    EXPECT_EQ (description.version, version);
    EXPECT_EQ (instance->getParameters().size(), (int) std::size (expectedParameters));

    instance->prepareToPlay (48000.0, 512);
    // 480 samples at 48000 Hz are 10 ms.
    EXPECT_EQ (instance->getLatencySamples(), 480);
    processSomeBlocks (*instance, 2, 512, 50);
    instance->releaseResources();
}

TEST_F (Package, TheLv2IsFoundThroughLv2PathAndLoads)
{
    // lilv, as LV2 hosts use it, finds the plug-in in the unpacked tree only
    // (the tests run with an empty home).
    const auto found = shell ("LV2_PATH=" + quoted (root ("usr/lib/lv2")) + " lv2info " + lv2Uri);
    ASSERT_EQ (found.exitCode, 0u) << found.output;
    // lv2info prints the bundle's location as a file URL, so the path is turned into one before
    // the search.
    EXPECT_TRUE (found.output.contains (juce::URL (root ("usr/lib/lv2/KORVANE.lv2")).toString (false))) << found.output;
    EXPECT_TRUE (found.output.contains ("Snare Top")) << "its presets";
    // The counter-check: the same query with a folder that has no bundle directly in it must fail,
    // which shows that the first answer came from the path given.
    const auto missing = shell ("LV2_PATH=" + quoted (rootFolder()) + " lv2info " + lv2Uri);
    EXPECT_NE (missing.exitCode, 0u) << "lv2info found the plug-in outside LV2_PATH:\n" << missing.output;

    // JUCE's LV2 hosting searches the standard folders, and those a host
    // passes it: here LV2_PATH, as a host reads it.
    const auto path = root ("usr/lib/lv2").getFullPathName();
    // Replaces any earlier value and stays set for the rest of the process, including the commands
    // it starts later.
    ASSERT_EQ (setenv ("LV2_PATH", path.toRawUTF8(), 1), 0);
    juce::LV2PluginFormat format;
    {
        // Asked before the search below, on the same format object. If the plug-in were already
        // known here, finding it afterwards would prove nothing about the unpacked tree.
        juce::OwnedArray<juce::PluginDescription> before;
        format.findAllTypesForFile (before, lv2Uri);
        ASSERT_TRUE (before.isEmpty()) << "a KORVANE is installed outside the unpacked tree";
    }
    const auto uris = format.searchPathsForPlugins (juce::FileSearchPath (juce::String (getenv ("LV2_PATH"))), true, false);
    EXPECT_TRUE (uris.contains (lv2Uri)) << uris.joinIntoString (" ");
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, lv2Uri);
    // Exactly one, since types[0] is dereferenced below.
    ASSERT_EQ (types.size(), 1);
    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
    ASSERT_NE (instance, nullptr) << error;
    EXPECT_EQ (instance->getName(), "KORVANE");
    instance->prepareToPlay (48000.0, 512);
    processSomeBlocks (*instance, 2, 512, 50);
    // Read after the blocks, unlike in the VST3 test: an LV2 plug-in reports its latency through
    // an output port, which it writes as it runs.
    EXPECT_EQ (instance->getLatencySamples(), 480);
    instance->releaseResources();
}

TEST_F (Package, TheUnpackedRenderToolRuns)
{
    const auto printed = run ({ root ("usr/bin/korvane-render").getFullPathName(), "--version" });
    EXPECT_EQ (printed.exitCode, 0u);
    // Standard error is part of this output, so a stray warning fails the comparison as well.
    EXPECT_EQ (printed.output, "korvane-render " + version + "\n");
}

// Each man page renders without a warning from man or groff, and the tool's
// page documents every option that its --help lists.
TEST_F (Package, TheManPagesRenderAndDocumentEveryOption)
{
    for (const auto* page : { "korvane-render", "korvane" })
    {
        SCOPED_TRACE (page);
        const auto file = quoted (root ("usr/share/man/man1/" + juce::String (page) + ".1.gz"));
        // The C locale and fixed width make the text the same on each machine, cat keeps a pager
        // from waiting for a key, and -l reads the given file instead of searching the installed
        // pages.
        const auto rendered = shell ("LC_ALL=C MANWIDTH=80 man --warnings -P cat -l " + file + " 2>/dev/null", false);
        EXPECT_EQ (rendered.exitCode, 0u);
        EXPECT_TRUE (rendered.output.contains (juce::String (page).toUpperCase() + "(1)")) << rendered.output;
        EXPECT_TRUE (rendered.output.contains ("KORVANE " + version)) << "the version in the page's footer";
        // The order of the redirects matters: standard error goes to the pipe first, then standard
        // output is discarded. The other way round both would be discarded, and the check below
        // would pass whatever man said.
        const auto warnings = shell ("LC_ALL=C MANWIDTH=80 man --warnings -P cat -l " + file + " 2>&1 >/dev/null");
        EXPECT_EQ (warnings.output.trim(), "") << "man or groff warned";
    }

    // The wide page leaves fewer line ends where an option could be split, and the C locale gives
    // plain ASCII hyphens, which the search below needs.
    const auto page = shell ("LC_ALL=C MANWIDTH=200 man -P cat -l " + quoted (root ("usr/share/man/man1/korvane-render.1.gz")), false).output;
    const auto help = run ({ root ("usr/bin/korvane-render").getFullPathName(), "--help" }).output;
    std::set<juce::String> options;
    // Brackets, equals signs and punctuation separate words, so [--name=VALUE] yields --name. A
    // bare -- is dropped, and the set merges options that the help mentions twice.
    for (auto word : juce::StringArray::fromTokens (help, " \n\t[]|,()=.;:", "\""))
        if (word.startsWith ("--") && word.length() > 2 && word != "--PARAMETER")
            options.insert (word);
    // Guards the loop below, which would pass without checking anything if the help came out
    // empty.
    ASSERT_GT (options.size(), 20u) << help;
    for (const auto& option : options)
        EXPECT_TRUE (page.contains (option)) << option << " is in --help but not in the man page";
}

// Stripped of symbols and debug sections, each binary keeps its build ID,
// so a crash report still finds its debug symbols.
TEST_F (Package, BinariesAreStrippedWithTheirBuildIds)
{
    for (const auto& file : binaries())
    {
        SCOPED_TRACE (file.getFileName());
        const auto notes = run ({ "readelf", "-n", file.getFullPathName() });
        EXPECT_TRUE (notes.output.contains ("Build ID: ")) << notes.output;
        // -W prints section names in full. The dynamic symbol table, .dynsym, may stay, as the
        // loader needs it; a .gnu_debuglink section does not match .debug_ either.
        const auto sections = run ({ "readelf", "-S", "-W", file.getFullPathName() });
        EXPECT_FALSE (sections.output.contains (".symtab"));
        EXPECT_FALSE (sections.output.contains (".debug_"));
    }
}

// Every library a binary links resolves on this machine, and comes from a
// package that the package depends on.
TEST_F (Package, DependsOnThePackagesOfTheLibrariesItsBinariesLink)
{
    const auto depends = field ("Depends");
    ASSERT_TRUE (depends.isNotEmpty());
    std::set<juce::String> named;
    // Cuts each entry to its bare package name: "libc6 (>= 2.35)" becomes "libc6", and an
    // architecture after a colon goes too. Of alternatives joined by a bar, the first is kept.
    for (const auto& entry : juce::StringArray::fromTokens (depends, ",", ""))
        named.insert (entry.trim().upToFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf (":", false, false));

    for (const auto& file : binaries())
    {
        SCOPED_TRACE (file.getFileName());
        const auto linked = run ({ "ldd", file.getFullPathName() });
        ASSERT_EQ (linked.exitCode, 0u) << linked.output;
        EXPECT_FALSE (linked.output.contains ("not found")) << linked.output;

        // The libraries it names itself; theirs are their packages' business.
        std::set<juce::String> needed;
        // A line ending in "Shared library: [libc.so.6]" gives "libc.so.6".
        for (const auto& line : juce::StringArray::fromLines (run ({ "readelf", "-d", file.getFullPathName() }, false).output))
            if (line.contains ("(NEEDED)"))
                needed.insert (line.fromFirstOccurrenceOf ("[", false, false).upToFirstOccurrenceOf ("]", false, false));
        EXPECT_FALSE (needed.empty());

        std::set<juce::String> resolved;
        for (const auto& line : juce::StringArray::fromLines (linked.output))
        {
            // ldd also lists the libraries of libraries; those that the binary does not name
            // itself are passed over.
            if (needed.count (line.trim().upToFirstOccurrenceOf (" ", false, false)) == 0)
                continue;
            resolved.insert (line.trim().upToFirstOccurrenceOf (" ", false, false));
            // "libc.so.6 => /lib/x86_64-linux-gnu/libc.so.6 (0x...)" gives the path in the middle.
            // A line without an arrow gives an empty string.
            const auto path = line.fromFirstOccurrenceOf ("=> ", false, false).upToFirstOccurrenceOf (" (", false, false).trim();
            if (! path.startsWith ("/"))
                continue; // the loader
            // A library's name is often a symbolic link to a file with a longer version, so the
            // owner is looked up for the link's target.
            const auto real = juce::File (path).getLinkedTarget().getFullPathName();
            auto owner = run ({ "dpkg", "-S", real }, false);
            // The second try adds or removes the four characters of /usr: /usr/lib/a.so is asked
            // for as /lib/a.so, and /lib/a.so as /usr/lib/a.so.
            if (owner.exitCode != 0) // merged /usr: dpkg knows the file by its other name
                owner = run ({ "dpkg", "-S", real.startsWith ("/usr/") ? real.substring (4) : "/usr" + real }, false);
            ASSERT_EQ (owner.exitCode, 0u) << "no package owns " << real;
            // dpkg answers "libc6:amd64: /path", which is cut at the first colon to match the
            // names taken from Depends.
            const auto package = owner.output.upToFirstOccurrenceOf (":", false, false).trim();
            EXPECT_EQ (named.count (package), 1u) << package << " (" << real << ") is not in Depends: " << depends;
        }
        // A binary may name the loader, but ldd lists it by its full path, so it never enters the
        // resolved set. Erasing it does nothing where it is absent.
        needed.erase ("ld-linux-x86-64.so.2");
        // Fails when a library that the binary names has no line of its own in ldd's output.
        EXPECT_EQ (resolved, needed);
    }
}

TEST_F (Package, TheTarballHoldsTheSameTreeAndTheDependencyLine)
{
    const auto prefix = "korvane-" + version + "/";
    const auto listing = run ({ "tar", "-tzf", KORVANE_PACKAGE_TARBALL }, false);
    ASSERT_EQ (listing.exitCode, 0u);
    std::set<juce::String> inTarball;
    // Folder entries end in a slash and are dropped, because the package side lists files alone.
    // Cutting the prefix leaves paths relative to the root, such as usr/bin/korvane.
    for (const auto& line : juce::StringArray::fromLines (listing.output))
        if (line.startsWith (prefix) && ! line.endsWithChar ('/'))
            inTarball.insert (line.substring (prefix.length()));

    std::set<juce::String> inPackage;
    for (const auto& file : rootFolder().findChildFiles (juce::File::findFiles, true))
        inPackage.insert (file.getRelativePathFrom (rootFolder()));
    // The one file that the tarball has beyond the package's tree. Set equality then catches a
    // file that is extra or absent on either side.
    inPackage.insert ("DEPENDS");
    EXPECT_EQ (inTarball, inPackage);

    // The same bytes: one binary and one page compared.
    for (const auto* path : { "usr/bin/korvane-render", "usr/share/man/man1/korvane-render.1.gz" })
    {
        // Both sums read standard input, so md5sum prints the same "-" for the name and the whole
        // lines can be compared.
        const auto fromTar = shell ("tar -xzOf " + quoted (juce::File (KORVANE_PACKAGE_TARBALL)) + " '" + prefix + path + "' | md5sum", false);
        const auto fromDeb = shell ("md5sum < " + quoted (root (path)), false);
        EXPECT_EQ (fromTar.output, fromDeb.output) << path;
    }
    const auto line = shell ("tar -xzOf " + quoted (juce::File (KORVANE_PACKAGE_TARBALL)) + " '" + prefix + "DEPENDS'", false);
    EXPECT_EQ (line.output.trim(), field ("Depends"));
}

TEST_F (Package, LintianFindsNoError)
{
    // Warnings do not change the exit code here; errors do.
    const auto report = run ({ "lintian", "--fail-on", "error", KORVANE_PACKAGE_DEB });
    EXPECT_EQ (report.exitCode, 0u) << report.output;
    // Looks for the error tag at the start of a line, be it the first or a later one, so the same
    // letters inside a message do not count.
    EXPECT_FALSE (report.output.contains ("\nE: ") || report.output.startsWith ("E: ")) << report.output;
}
