// Saving and restoring: the state block's layout, every restore rule, and
// hostile blocks that must change nothing and crash nothing.

#include "tests/support/ProcessorHarness.h"
#include "tests/support/ProcessorProbe.h"
#include "tests/support/TestSignals.h"

#include "plugin/StateBlock.h"

#include <gtest/gtest.h>

using namespace vi1;

namespace
{
// Parameter ids in the order that parameterValues compares them.
const auto& allIds = ParameterIds::all;

// Builds a state block in the layout that getStateInformation produces. It holds a 4-byte magic
// value, a 4-byte length of the UTF-8 text, the text itself and one zero byte, so the block is
// always 9 bytes longer than the text.
juce::MemoryBlock blockFromXmlText (const juce::String& xml)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    out.writeInt ((int) xml.getNumBytesAsUTF8());
    out.write (xml.toRawUTF8(), xml.getNumBytesAsUTF8());
    out.writeByte (0);
    return block;
}

// Checks the layout of a saved block: the length field must equal the size minus 9 and the last
// byte must be zero. It then returns the text that starts at byte 8.
juce::String xmlTextOf (const juce::MemoryBlock& block)
{
    EXPECT_GT (block.getSize(), 9u);
    const auto* bytes = static_cast<const char*> (block.getData());
    int length = 0;
    std::memcpy (&length, bytes + 4, 4);
    EXPECT_EQ ((size_t) length, block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);
    return juce::String::fromUTF8 (bytes + 8, length);
}

juce::String profileElement (const juce::String& attributes)
{
    return "<OCTAVER_PROFILE " + attributes + "/>";
}

// Every state built here restores dry to 12.3 and gate to 77 before any extra children. Seeing dry
// at 12.3 therefore shows that the parameter part was taken. The root tag can be changed to test
// root matching.
juce::String stateWith (const juce::String& children, const juce::String& root = "Parameters")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + root
           + ">"
             "<PARAM id=\"dry\" value=\"12.3\"/><PARAM id=\"gate\" value=\"77.0\"/>"
           + children + "</" + root + ">";
}

// Passes the raw bytes and size as a host would. The size is narrowed to int, which the 32 MiB
// case below still fits.
void restore (RuriVoruvivAudioProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

// Snapshot of every parameter, used to show that a refused block moved nothing.
std::vector<float> parameterValues (ProcessorHarness& h)
{
    std::vector<float> values;
    for (auto* id : allIds)
        values.push_back (h.get (id));
    return values;
}
}  // namespace

// A fresh save is one line with an XML header and a Parameters root. It holds exactly ten PARAM
// children and no profile element.
TEST (State, FreshInstanceSavesTenDefaultParametersAndNoProfile)
{
    RuriVoruvivAudioProcessor processor;
    juce::MemoryBlock block;
    processor.getStateInformation (block);

    const auto text = xmlTextOf (block);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Parameters>")) << text;
    EXPECT_FALSE (text.containsChar ('\n'));
    EXPECT_FALSE (text.contains ("OCTAVER_PROFILE"));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getNumChildElements(), 10);
    for (auto* child : xml->getChildIterator())
        EXPECT_EQ (child->getTagName(), "PARAM");
}

TEST (State, RestoresAllTenValuesIntoAnotherInstance)
{
    ProcessorHarness source, target;
    // Each value goes to the id at the same position in allIds, and values that survive the round
    // trip come back within 1e-4.
    const float values[] = { 12.3f, 45.6f, 78.9f, 1.0f, 99.9f, 0.0f, 33.3f, 66.6f, 88.8f, 1.0f };
    for (int i = 0; i < 10; ++i)
        source.set (allIds[i], values[i]);

    juce::MemoryBlock block;
    source.processor->getStateInformation (block);
    restore (*target.processor, block);

    for (int i = 0; i < 10; ++i)
        EXPECT_NEAR (target.get (allIds[i]), values[i], 1.0e-4f) << allIds[i];
}

// Profile numbers are written with enough digits to read back as the same float. So 55.1f is
// written as 55.09999847412109 and 0.3f as 0.300000011920929, whole numbers get ".0", and valid is
// written as "1". The attributes always appear in the same fixed order.
TEST (State, ProfileElementIsWrittenWithRoundTripNumbersInOrder)
{
    OctaverProfile p;
    p.f0_min = 41.25f;
    p.f0_max = 98.0f;
    p.f0_median = 55.1f;
    p.nf_db = -60.0f;
    p.rise_ms = 25.0f;
    p.bright = 0.3f;
    p.valid = true;

    const auto element = StateBlock::createProfileElement (p);
    EXPECT_EQ (element->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()),
               "<OCTAVER_PROFILE f0_min=\"41.25\" f0_max=\"98.0\" f0_median=\"55.09999847412109\" nf_db=\"-60.0\" "
               "rise_ms=\"25.0\" bright=\"0.300000011920929\" valid=\"1\"/>");

    // The same element restores the same floats.
    juce::XmlElement root ("Parameters");
    // release() hands ownership of the element to root, which deletes it.
    root.addChildElement (StateBlock::createProfileElement (p).release());
    OctaverProfile read;
    ASSERT_TRUE (StateBlock::readProfileElement (root, read));
    EXPECT_EQ (read.f0_min, p.f0_min);
    EXPECT_EQ (read.f0_median, p.f0_median);
    EXPECT_EQ (read.bright, p.bright);
    EXPECT_TRUE (read.valid);
}

TEST (State, RestoreRules)
{
    struct Case
    {
        const char* description;
        juce::String xml;
        bool parametersRestored;  // "dry" becomes 12.3
        bool profileRestored;
        float nfDb = 0.0f, f0Median = 0.0f, bright = 0.0f;
    };
    const Case cases[] = {
        { "valid profile",
          stateWith (profileElement (
              "f0_min=\"40\" f0_max=\"100\" f0_median=\"55\" nf_db=\"-50\" rise_ms=\"20\" bright=\"1.5\" valid=\"1\"")),
          true, true, -50.0f, 55.0f, 1.5f },
        { "valid=\"0\"", stateWith (profileElement ("f0_median=\"55\" valid=\"0\"")), true, false },
        { "valid=\"true\"", stateWith (profileElement ("f0_median=\"55\" valid=\"true\"")), true, false },
        { "no valid attribute", stateWith (profileElement ("f0_median=\"55\"")), true, false },
        { "valid with leading blanks and junk", stateWith (profileElement ("f0_median=\"55\" valid=\"  7abc\"")), true,
          true, -60.0f, 55.0f, 1.0f },
        { "missing nf_db reads -60",
          stateWith (profileElement ("f0_min=\"40\" f0_max=\"100\" f0_median=\"60\" valid=\"1\"")), true, true, -60.0f,
          60.0f, 1.0f },
        { "non-numeric text reads 0, a noise floor learning cannot produce",
          stateWith (profileElement ("f0_median=\"abc\" nf_db=\"x\" valid=\"1\"")), true, true, -60.0f, 0.0f, 1.0f },
        { "nan and inf read as missing",
          stateWith (profileElement ("f0_median=\"nan\" nf_db=\"inf\" bright=\"-inf\" valid=\"1\"")), true, true,
          -60.0f, 0.0f, 1.0f },
        { "beyond float range reads as missing", stateWith (profileElement ("nf_db=\"1e300\" valid=\"1\"")), true, true,
          -60.0f, 0.0f, 1.0f },
        { "lower-case tags", stateWith ("<octaver_profile f0_median=\"70\" valid=\"1\"/>", "parameters"), true, true,
          -60.0f, 70.0f, 1.0f },
        { "other root keeps parameters, restores profile",
          stateWith (profileElement ("f0_median=\"80\" valid=\"1\""), "Preset"), false, true, -60.0f, 80.0f, 1.0f },
        // Values learning cannot produce are unreadable, field by field.
        { "pitch beyond the analyser's range",
          stateWith (profileElement (
              "f0_min=\"40\" f0_max=\"100\" f0_median=\"3000\" nf_db=\"-50\" bright=\"1.5\" valid=\"1\"")),
          true, true, -50.0f, 0.0f, 1.5f },
        { "pitch of 1e6 and below 25 Hz", stateWith (profileElement ("f0_min=\"10\" f0_median=\"1e6\" valid=\"1\"")),
          true, true, -60.0f, 0.0f, 1.0f },
        { "noise floor and brightness out of range",
          stateWith (profileElement ("f0_median=\"55\" nf_db=\"-100\" bright=\"5\" valid=\"1\"")), true, true, -60.0f,
          55.0f, 1.0f },
        { "noise floor above -20 dBFS, brightness below 0.3",
          stateWith (profileElement ("f0_median=\"55\" nf_db=\"0\" bright=\"0.1\" valid=\"1\"")), true, true, -60.0f,
          55.0f, 1.0f },
        // Digit runs that would overflow the framework's number reader read as missing.
        { "exponent of seventeen digits",
          stateWith (profileElement ("f0_median=\"82e40000152587891\" nf_db=\"-50\" valid=\"1\"")), true, true, -50.0f,
          0.0f, 1.0f },
        { "valid of eleven digits", stateWith (profileElement ("f0_median=\"55\" valid=\"99999999999\"")), true,
          false },
        { "range ends are readable",
          stateWith (profileElement ("f0_median=\"600\" nf_db=\"-80\" bright=\"2\" valid=\"1\"")), true, true, -80.0f,
          600.0f, 2.0f },
        { "first profile element wins",
          stateWith (profileElement ("f0_median=\"90\" valid=\"1\"") + profileElement ("f0_median=\"20\" valid=\"1\"")),
          true, true, -60.0f, 90.0f, 1.0f },
    };

    // Each case starts from a fresh harness, so no profile or parameter value carries over from an
    // earlier case.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);
        ProcessorHarness harness;
        restore (*harness.processor, blockFromXmlText (c.xml));

        // When the parameters were not restored, dry keeps its default of 50.
        EXPECT_NEAR (harness.get ("dry"), c.parametersRestored ? 12.3f : 50.0f, 1.0e-4f);
        const auto profile = harness.processor->getStoredProfile().get();
        EXPECT_EQ (profile.valid, c.profileRestored);
        EXPECT_EQ (harness.processor->getStoredProfile().isValid(), c.profileRestored);
        if (c.profileRestored)
        {
            EXPECT_EQ (profile.nf_db, c.nfDb);
            EXPECT_EQ (profile.f0_median, c.f0Median);
            EXPECT_EQ (profile.bright, c.bright);
            // A restored profile is not applied straight away. It waits as pending on the DSP side
            // until the next processed sample.
            EXPECT_TRUE (ProcessorProbe::dsp (*harness.processor).pendingProfile.isPending());
        }
        else
        {
            EXPECT_FALSE (ProcessorProbe::dsp (*harness.processor).pendingProfile.isPending());
        }
    }
}

// Neither a state with no profile element nor one with valid="0" clears a profile restored
// earlier, and f0_median keeps its 55.
TEST (State, ARestoreWithoutAValidProfileKeepsTheStoredOne)
{
    ProcessorHarness harness;
    restore (*harness.processor, blockFromXmlText (stateWith (profileElement ("f0_median=\"55\" valid=\"1\""))));
    ASSERT_TRUE (harness.processor->getStoredProfile().isValid());

    restore (*harness.processor, blockFromXmlText (stateWith ("")));
    restore (*harness.processor, blockFromXmlText (stateWith (profileElement ("f0_median=\"99\" valid=\"0\""))));
    EXPECT_TRUE (harness.processor->getStoredProfile().isValid());
    EXPECT_EQ (harness.processor->getStoredProfile().get().f0_median, 55.0f);
}

// The restored state holds two profile elements that differ only in case, and the first one wins.
// The save then writes exactly one profile element at the end of the root. Its missing fields
// appear with their defaults: f0_min and f0_max 0, nf_db -60, rise_ms 30 and bright 1.
TEST (State, SaveAfterRestoreHoldsExactlyOneProfileElement)
{
    ProcessorHarness harness;
    restore (*harness.processor, blockFromXmlText (stateWith (profileElement ("f0_median=\"55\" valid=\"1\"")
                                                              + "<octaver_profile valid=\"1\"/>")));

    juce::MemoryBlock saved;
    harness.processor->getStateInformation (saved);
    const auto text = xmlTextOf (saved);
    EXPECT_EQ (text.indexOfIgnoreCase ("OCTAVER_PROFILE"), text.lastIndexOfIgnoreCase ("OCTAVER_PROFILE")) << text;
    EXPECT_TRUE (text.contains (
        "<OCTAVER_PROFILE f0_min=\"0.0\" f0_max=\"0.0\" f0_median=\"55.0\" nf_db=\"-60.0\" rise_ms=\"30.0\" bright=\"1.0\" valid=\"1\"/></Parameters>"))
        << text;
}

// The LEARN switch is saved and restored like any other parameter, so a project saved while
// learning reopens still learning.
TEST (State, LearnSwitchIsRestoredOn)
{
    ProcessorHarness source, target;
    source.set (ParameterIds::isLearning, 1.0f);
    juce::MemoryBlock block;
    source.processor->getStateInformation (block);
    restore (*target.processor, block);
    EXPECT_EQ (target.get (ParameterIds::isLearning), 1.0f);
}

// After one sample at 48 kHz the pending profile has been applied and cleared. The tracker lags
// are counted in samples: 160 and 1920 are the periods of 300 Hz and 25 Hz.
TEST (State, RestoredProfileIsAppliedOnTheFirstProcessedSample)
{
    ProcessorHarness harness;
    restore (
        *harness.processor,
        blockFromXmlText (stateWith (profileElement (
            "f0_min=\"40\" f0_max=\"100\" f0_median=\"55\" nf_db=\"-40\" rise_ms=\"25\" bright=\"1\" valid=\"1\""))));
    harness.prepare (48000.0, 1);
    harness.processMono (std::vector<float> (1, 0.0f), 1);

    const auto& dsp = ProcessorProbe::dsp (*harness.processor);
    EXPECT_EQ (dsp.tracker.minLag, 160);
    EXPECT_EQ (dsp.tracker.maxLag, 1920);
    EXPECT_EQ (dsp.tracker.expectedF0, 55.0f);
    EXPECT_FLOAT_EQ (dsp.tracker.clarityThreshold, 0.65f);
    EXPECT_FALSE (dsp.pendingProfile.isPending());
}

TEST (State, HostileBlocksChangeNothing)
{
    const auto good = stateWith (profileElement ("f0_median=\"55\" valid=\"1\""));
    const auto goodBlock = blockFromXmlText (good);

    // Copies the good block and overwrites its 4-byte length field with the given value.
    auto withLength = [&] (int length)
    {
        auto block = goodBlock;
        std::memcpy (static_cast<char*> (block.getData()) + 4, &length, 4);
        return block;
    };

    // 200000 nested opening tags with no closing ones, to test nesting depth.
    const auto deep = juce::String::repeatedString ("<a>", 200000);

    // Document types and entities: the framework's parser expands entities
    // recursively and would read external ones.
    const juce::String selfReferencingEntity = "<?xml version=\"1.0\"?><!DOCTYPE Parameters [<!ENTITY a \"&a;&a;\">]>"
                                               "<Parameters><PARAM id=\"dry\" value=\"&a;\"/></Parameters>";
    const juce::String externalEntity = "<?xml version=\"1.0\"?><!DOCTYPE Parameters SYSTEM \"/etc/passwd\">"
                                        "<Parameters><PARAM id=\"dry\" value=\"&x;\"/></Parameters>";
    const juce::String undeclaredEntity = stateWith ("<PARAM id=\"sub1\" value=\"&lol;\"/>");
    const juce::String bareDocumentType = "<!DOCTYPE Parameters>" + stateWith ("");

    // Malformed in ways the framework's parser mishandles: it never returns
    // on the first; it keeps both of a repeated attribute (the tree then
    // takes the first id, a save writes the last); and its writer cannot
    // write text mixed with elements back.
    const juce::String quoteWhereANameStarts = "<a><b\"<?x \"?>\"/>";
    const juce::String repeatedAttribute = "<Parameters><PARAM id=\"dry\" id=\"x\" value=\"10\"/></Parameters>";
    const juce::String textMixedWithElements = "<Parameters>t<PARAM id=\"dry\" value=\"10\"/></Parameters>";
    // A quoted "/>" must not hide the nesting.
    const auto deepAttributes = juce::String::repeatedString ("<a x=\"/>\">", 200000);

    juce::MemoryBlock notUtf8 = blockFromXmlText (good);
    // Byte 60 lies inside the XML text, past the 8-byte header. 0xff is never valid in UTF-8.
    static_cast<unsigned char*> (notUtf8.getData())[60] = 0xff;
    juce::MemoryBlock truncatedSequence = blockFromXmlText (good);
    // 0xe2 opens a three-byte UTF-8 sequence. Placed as the last text byte before the terminator,
    // it is cut short.
    static_cast<unsigned char*> (truncatedSequence.getData())[truncatedSequence.getSize() - 2] = 0xe2;

    // A 32 MiB block with a correct magic value and length field, whose text is nothing but '<'.
    // The final byte stays zero from the zero-filled allocation.
    juce::MemoryBlock huge ((size_t) 32 * 1024 * 1024, true);
    {
        const int magic = 0x21324356, length = (int) huge.getSize() - 9;
        std::memcpy (huge.getData(), &magic, 4);
        std::memcpy (static_cast<char*> (huge.getData()) + 4, &length, 4);
        std::memset (static_cast<char*> (huge.getData()) + 8, '<', huge.getSize() - 9);
    }

    struct Case
    {
        const char* description;
        juce::MemoryBlock block;
    };
    const Case cases[] = {
        { "empty", juce::MemoryBlock() },
        { "eight bytes", juce::MemoryBlock (goodBlock.getData(), 8) },
        { "wrong magic",
          [&]
          {
              auto b = goodBlock;
              static_cast<char*> (b.getData())[0] = 'X';
              return b;
          }() },
        { "truncated mid-document", juce::MemoryBlock (goodBlock.getData(), goodBlock.getSize() / 2) },
        { "zero length", withLength (0) },
        { "negative length", withLength (-5) },
        { "not UTF-8", notUtf8 },
        { "truncated UTF-8 sequence", truncatedSequence },
        { "not XML", blockFromXmlText ("this is not xml at all") },
        { "deeply nested", blockFromXmlText (deep) },
        { "deeply nested behind quoted attributes", blockFromXmlText (deepAttributes) },
        { "huge", huge },
        { "self-referencing entity", blockFromXmlText (selfReferencingEntity) },
        { "external entity", blockFromXmlText (externalEntity) },
        { "undeclared entity reference", blockFromXmlText (undeclaredEntity) },
        { "document type declaration", blockFromXmlText (bareDocumentType) },
        { "quote where an attribute name starts", blockFromXmlText (quoteWhereANameStarts) },
        { "repeated attribute", blockFromXmlText (repeatedAttribute) },
        { "text mixed with elements", blockFromXmlText (textMixedWithElements) },
    };

    // sub1 is moved off its default first, so a restore that fell back to defaults would show up
    // as a change.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);
        ProcessorHarness harness;
        harness.set (ParameterIds::sub1, 33.3f);
        const auto before = parameterValues (harness);
        restore (*harness.processor, c.block);
        EXPECT_EQ (parameterValues (harness), before);
        EXPECT_FALSE (harness.processor->getStoredProfile().isValid());
    }

    // A length field larger than the data is cut to the data: still readable.
    ProcessorHarness harness;
    // The length field claims 1 GiB. It is cut down to the bytes actually present, and the good
    // state inside is restored in full.
    restore (*harness.processor, withLength (1 << 30));
    EXPECT_NEAR (harness.get ("dry"), 12.3f, 1.0e-4f);
    EXPECT_TRUE (harness.processor->getStoredProfile().isValid());
}

// A comment, the numeric reference &#49; ('1', which makes "12.3") and the five predefined
// entities are all accepted.
TEST (State, PredefinedAndNumericReferencesStillRestore)
{
    ProcessorHarness harness;
    restore (*harness.processor,
             blockFromXmlText ("<Parameters><!-- a comment --><PARAM id=\"dry\" value=\"&#49;2.3\"/>"
                               "<PARAM id=\"gate\" value=\"77\" note=\"&lt;&amp;&gt;&quot;&apos;\"/></Parameters>"));
    EXPECT_NEAR (harness.get ("dry"), 12.3f, 1.0e-4f);
    EXPECT_NEAR (harness.get ("gate"), 77.0f, 1.0e-4f);
}

// A non-finite value in a saved PARAM restores that parameter to its default (dry 50, sub1 50,
// growl 0) and does not stop the others from being restored.
TEST (State, NonFiniteParameterValuesRestoreAsDefaults)
{
    ProcessorHarness harness;
    harness.set (ParameterIds::dry, 10.0f);
    harness.set (ParameterIds::sub1, 10.0f);
    harness.set (ParameterIds::growl, 10.0f);
    restore (*harness.processor,
             blockFromXmlText ("<Parameters><PARAM id=\"dry\" value=\"nan\"/><PARAM id=\"sub1\" value=\"inf\"/>"
                               "<PARAM id=\"growl\" value=\"-inf\"/><PARAM id=\"gate\" value=\"77\"/></Parameters>"));
    EXPECT_EQ (harness.get ("dry"), 50.0f);
    EXPECT_EQ (harness.get ("sub1"), 50.0f);
    EXPECT_EQ (harness.get ("growl"), 0.0f);
    EXPECT_NEAR (harness.get ("gate"), 77.0f, 1.0e-4f);

    // Text that is no number reads as the default too, not as the 0 the
    // framework would make of it; numbers as the framework writes them read.
    const std::pair<const char*, float> values[] = {
        { "abc", 50.0f }, { "", 50.0f },     { "0x10", 50.0f },   { "12abc", 50.0f },  { ".", 50.0f },
        { "1e", 50.0f },  { "12.5", 12.5f }, { " 12.5 ", 12.5f }, { "-0", 0.0f },      { "1e1", 10.0f },
        { ".5", 0.5f },   { "7.", 7.0f },    { "+3", 3.0f },      { "2.5E+1", 25.0f },
    };
    // Each restore starts from dry at 10, so a fall back to the default of 50 cannot be mistaken
    // for a kept value. The reader accepts surrounding blanks, a sign, a leading or trailing dot
    // and an exponent. It refuses hex, trailing junk, a bare "." and an exponent with no digits.
    for (const auto& [text, expected] : values)
    {
        harness.set (ParameterIds::dry, 10.0f);
        restore (*harness.processor, blockFromXmlText (juce::String ("<Parameters><PARAM id=\"dry\" value=\"") + text
                                                       + "\"/></Parameters>"));
        EXPECT_NEAR (harness.get ("dry"), expected, 1.0e-4f) << "\"" << text << "\"";
    }

    // Nothing non-finite reaches the host or the next saved project.
    for (auto* parameter : harness.processor->getParameters())
        EXPECT_TRUE (std::isfinite (parameter->getValue()));
    juce::MemoryBlock saved;
    harness.processor->getStateInformation (saved);
    const auto text = xmlTextOf (saved).toLowerCase();
    EXPECT_FALSE (text.contains ("nan") || text.contains ("inf")) << text;
}

// f0_median 3000 is out of range, so it reads as 0. With dry and gate at 0, a 55 Hz sine must
// still produce sub voice output above 0.05 RMS over the second half.
TEST (State, ARestoredPitchBeyondTheLearnableRangeLeavesTheSubVoicesPlaying)
{
    // Before, a stored "f0_median" of 3000 became the tracker's expected pitch
    // and silenced both sub voices until the next learn.
    ProcessorHarness harness;
    restore (
        *harness.processor,
        blockFromXmlText (stateWith (profileElement (
            "f0_min=\"40\" f0_max=\"100\" f0_median=\"3000\" nf_db=\"-50\" rise_ms=\"20\" bright=\"1\" valid=\"1\""))));
    harness.prepare (48000.0, 1);
    harness.set (ParameterIds::dry, 0.0f);
    harness.set (ParameterIds::gate, 0.0f);
    const auto out = harness.processMono (TestSignals::sine (55.0, 48000.0, 48000, 0.5f));
    EXPECT_GT (TestSignals::rms (out, 24000), 0.05);
}
