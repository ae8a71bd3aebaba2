// The spectrum dialogs end to end on real forms, with the responder playing the
// person: files made here are read through the dialogs, written through the
// output dialog and listed page by page.
#include "spectra/ui/spectrum_dialogs.h"

#include "support/dialog_test_fixture.h"
#include "support/protocol_lines.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/analysis_state.h"
#include "core/common.h"
#include "core/settings_files.h"
#include "core/spectrum.h"
#include "core/ui/dialog_form.h"
#include "core/ui/text_window.h"
#include "platform/responder.h"
#include "spectra/spectrum_io.h"

namespace {

using Checks = std::vector<std::pair<int, bool>>;

// Fixture for the spectrum dialogs: files go to a temporary directory and protocol lines go to a
// tmpfile. Spectrum 1 is loaded with counts 101..150 on channels 1..50, the baseline every
// "unchanged" check compares against.
class SpectrumDialogs : public DialogTest {
 protected:
  void SetUp() override {
    // An ASSERT in SetUp stops the test before any file is written to a directory that could not
    // be made.
    ASSERT_TRUE(dir.isValid());
    ShowForms(&form3);
    ResetAnalysisState();
    ResetSpectrumModule();
    ResetSpectrumIO();
    CreateSpectra(Dir());
    // SpectrumDir starts empty so a successful read can be seen setting it to Dir().
    SpectrumDir.clear();
    CurSpectrum = 1;
    MainMode = 0;
    // No fit pending and the interval over all channels, so the values a test checks are the ones
    // the dialogs set.
    FitPending.fill(false);
    IntervalFirst = 1;
    IntervalLast = MaxChannels;
    // The protocol goes to a tmpfile that ResultsText reads back. TearDown detaches ProtocolFile
    // before closing the file, so nothing writes to a closed stream.
    results = std::tmpfile();
    ProtocolFile = results;
    // A loaded spectrum 1 that a failed or cancelled input must leave alone.
    TSpectrum& s = *Spectra[1];
    s.FileName = "/old/RUN.SPC";
    s.FileFormat = 2;
    s.First = 1;
    s.Last = 50;
    for (int c = 1; c <= 50; ++c) s.Counts[c] = 100 + c;
    // Sets MaxCount to 150, which ExpectSpectrumOneUnchanged checks.
    s.FindMinMax();
  }
  void TearDown() override {
    ProtocolFile = nullptr;
    std::fclose(results);
    HideForms();
    FreeSpectra();
    ResetAnalysisState();
    ResetSpectrumModule();
    // Restored to 1 so the next test's expectation of 0 can only come from the dialog it runs.
    DialogResult = 1;
  }

  std::string Dir() const { return dir.path().toStdString(); }
  std::string Path(const std::string& name) const { return Dir() + "/" + name; }
  std::string WriteFile(const std::string& name, const std::string& bytes) const {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is handed to the responder.
    std::ofstream(Path(name), std::ios::binary) << bytes;
    return Path(name);
  }
  static std::string ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string ResultsText() const { return FileText(results); }

  // The file type (0-based item), the kind (-1: no kind group) and the options.
  void AnswerTypeForm(int typeItem, int kindItem, Checks checks = {}) {
    person.QueueForm([=](TForm& f) {
      EXPECT_TRUE(SelectItem(f, "RadioGroup1", typeItem));
      if (kindItem >= 0) {
        EXPECT_TRUE(SelectItem(f, "RadioGroup2", kindItem));
      }
      for (auto [i, on] : checks) EXPECT_TRUE(SetChecked(f, "CheckListBox1", i, on));
      EXPECT_TRUE(PressButton(f, "Button1"));
    });
  }
  void PressOk() {
    person.QueueForm([](TForm& f) { EXPECT_TRUE(PressButton(f, "Button1")); });
  }
  void PressCancel() {
    person.QueueForm([](TForm& f) { EXPECT_TRUE(PressButton(f, "Button2")); });
  }
  // A whole time-of-flight input of spectrum 1: file, type, widths, calibration.
  void InputTOF(const std::string& file, int typeItem) {
    person.QueueFile(file);
    AnswerTypeForm(typeItem, 0);
    PressOk();  // widths and bounds
    PressOk();  // calibration
    InputSpectrum(1);
  }
  // Spectrum 1 is as SetUp left it.
  void ExpectSpectrumOneUnchanged() const {
    const TSpectrum& s = *Spectra[1];
    EXPECT_EQ(s.FileName, "/old/RUN.SPC");
    EXPECT_EQ(s.FileFormat, 2);
    EXPECT_EQ(s.Kind, 0);
    EXPECT_EQ(s.Last, 50);
    EXPECT_DOUBLE_EQ(s.Counts[2], 102.0);
    EXPECT_DOUBLE_EQ(s.Counts[50], 150.0);
    EXPECT_DOUBLE_EQ(s.MaxCount, 150.0);
    EXPECT_DOUBLE_EQ(s.Width0, 5.0);
  }

  QTemporaryDir dir;
  TForm3 form3;
  std::FILE* results = nullptr;
};

// Little-endian 16-bit words with values base, base+1 and so on. Words16(100, 10) puts 11 in
// channel 2 as bytes 0x0B, 0x00.
std::string Words16(int n, int base) {
  std::string b;
  for (int i = 0; i < n; ++i) {
    const int v = base + i;
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>(v >> 8);
  }
  return b;
}
// Little-endian 32-bit integers. Ints32(60, 70000) puts 70001 in channel 2, a value no 16-bit word
// can hold.
std::string Ints32(int n, int base) {
  std::string b;
  for (int i = 0; i < n; ++i) {
    const unsigned v = static_cast<unsigned>(base + i);
    for (int k = 0; k < 4; ++k) b += static_cast<char>((v >> (8 * k)) & 0xFF);
  }
  return b;
}

// Type items 1..4 as binary words, binary integers, free text and x-y text. Each case checks the
// range, channel 2 and its error, whether the Poisson question was asked, the interval and the
// info line.
TEST_F(SpectrumDialogs, EachFileTypeIsReadThroughTheDialog) {
  struct Case {
    int type;
    std::string bytes;
    int last;
    double count2;   // channel 2
    double error2;
    bool poissonAsked;
  };
  std::string xy;
  // Each x-y line is "x counts error" with x = c * 0.5. So channel 2 holds 202 with error 4, and
  // channel 10 has x = 5.0.
  for (int c = 1; c <= 30; ++c) xy += std::to_string(c * 0.5) + " " + std::to_string(200 + c) + " 4\n";
  // The text case has six numbers, and the ", " separator and ".5" are both read as numbers. It
  // has no errors, so the Poisson question is asked.
  const Case cases[] = {
      {1, Words16(100, 10), 100, 11, std::sqrt(11.0), false},
      {2, Ints32(60, 70000), 60, 70001, std::sqrt(70001.0), false},
      {3, "11 12 13\n14, 15 .5\n", 6, 12, std::sqrt(13.0), true},  // Poisson: sqrt(|12 + 1|)
      {4, xy, 30, 202, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // Cleared per case so Saw and FormCaptions[0] see only this case's windows.
    person.Texts.clear();
    person.FormCaptions.clear();
    const std::string file = WriteFile("run" + std::to_string(c.type) + ".sp", c.bytes);
    InputTOF(file, c.type - 1);
    const TSpectrum& s = *Spectra[1];
    EXPECT_EQ(DialogResult, 1);
    EXPECT_EQ(person.PendingForms(), 0u);
    EXPECT_EQ(s.FileName, file);
    EXPECT_EQ(s.FileFormat, c.type);
    EXPECT_EQ(s.First, 1);
    EXPECT_EQ(s.Last, c.last);
    EXPECT_DOUBLE_EQ(s.Counts[2], c.count2);
    EXPECT_NEAR(s.Errors[2], c.error2, 1e-12);
    EXPECT_EQ(person.Saw("Errors=0. Make Poisson variance?"), c.poissonAsked);
    EXPECT_TRUE(s.Loaded);
    EXPECT_EQ(SpectrumDir, Dir());
    EXPECT_EQ(IntervalFirst, 1);
    EXPECT_EQ(IntervalLast, c.last);
    EXPECT_EQ(IntervalLength, c.last);
    EXPECT_EQ(InfoText.Count, 2);
    if (c.type < 4) {
      EXPECT_EQ(InfoText.Lines[1], "The spectrum read in.  Poisson variance set up");
      EXPECT_DOUBLE_EQ(s.X[10], s.ChannelToD(10)) << "time-of-flight channels become d";
    } else {
      EXPECT_EQ(InfoText.Lines[1], "The spectrum read in.");
      EXPECT_DOUBLE_EQ(s.X[10], 5.0) << "x-y files keep their x";
    }
    ASSERT_FALSE(person.FormCaptions.empty());
    EXPECT_EQ(person.FormCaptions[0], " Spectrum 1 input");
    ASSERT_FALSE(person.FileDialogs.empty());
    EXPECT_EQ(person.FileDialogs.back().Title, "Spectrum 1 input");
  }
  // Text files start at the spectrum's first channel.
  Spectra[1]->First = 4;
  InputTOF(WriteFile("late.sp", "7 8 9\n"), 2);
  EXPECT_EQ(Spectra[1]->First, 4);
  EXPECT_EQ(Spectra[1]->Last, 6);
  EXPECT_DOUBLE_EQ(Spectra[1]->Counts[5], 8.0);
}

// Every exit before the data are read: file dialog cancelled, a path that does not exist, Cancel
// or Esc on the type form, and Cancel on the error-type form. Each must leave spectrum 1 as SetUp
// made it with no answer left over.
TEST_F(SpectrumDialogs, CancelBeforeTheReadingChangesNothing) {
  const std::string file = WriteFile("new.sp", "1 2 3 4 5\n");
  struct Case {
    const char* what;
    std::function<void(TScriptedResponder&)> script;
  };
  const Case cases[] = {
      {"file dialog", [](TScriptedResponder& p) { p.QueueFile(std::nullopt); }},
      {"a file that does not exist", [this](TScriptedResponder& p) { p.QueueFile(Path("none.sp")); }},
      {"type form", [&](TScriptedResponder& p) {
         p.QueueFile(file);
         p.QueueForm([](TForm& f) {
           SelectItem(f, "RadioGroup1", 2);
           SelectItem(f, "RadioGroup2", 1);
           PressButton(f, "Button2");
         });
       }},
      {"Esc on the type form", [&](TScriptedResponder& p) {
         p.QueueFile(file);
         p.QueueForm([](TForm& f) { PressKey(f, VK_ESCAPE); });
       }},
      {"error type", [&](TScriptedResponder& p) {
         p.QueueFile(file);
         p.QueueForm([](TForm& f) {
           SelectItem(f, "RadioGroup1", 2);
           // Item 3 of CheckListBox1 on a text file brings the "Select the error type:" form,
           // which is then cancelled.
           SetChecked(f, "CheckListBox1", 3, true);
           PressButton(f, "Button1");
         });
         p.QueueForm([](TForm& f) { PressButton(f, "Button2"); });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.script(person);
    InputSpectrum(1);
    EXPECT_EQ(DialogResult, 0);
    EXPECT_EQ(person.PendingForms(), 0u);
    ExpectSpectrumOneUnchanged();
  }
  // WeightMode stays 0 because the error type was never accepted; VarianceWithItsErrorType shows
  // it becoming 1 when it is.
  EXPECT_EQ(WeightMode, 0);

  // The first choice of the effective-spectrum input: CurSpectrum stays.
  const std::string name0 = Spectra[0]->FileName;
  PressCancel();
  InputSpectrum(0);
  EXPECT_EQ(DialogResult, 0);
  EXPECT_EQ(CurSpectrum, 1);
  EXPECT_EQ(Spectra[0]->FileName, name0);
}

// Readings that fail or are refused: each message must appear exactly as listed, and spectrum 1
// must stay as it was. `answer` is queued only for the "Poor data scale" box.
TEST_F(SpectrumDialogs, FailedOrRefusedReadingLeavesTheSpectrum) {
  struct Case {
    const char* what;
    int typeItem;
    std::string bytes;
    std::vector<std::string> texts;
    int answer;  // of the "Poor data scale" box, 0 when none
  };
  const Case cases[] = {
      {"x-y file with one number a line", 3, "1\n2\n", {"Warning, no channel-counts spectrum", "++++ Error, wrong reading"}, 0},
      {"all counts zero", 2, "0 0 0 0\n", {"++++ Error, wrong reading"}, 0},
      {"empty binary file", 0, "", {"++++ Error, wrong reading"}, 0},
      {"largest count below 1, Abort", 2, "0.5 0.25\n", {"Poor data scale, max < 1"}, mrAbort},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    person.Texts.clear();
    person.QueueFile(WriteFile("bad.sp", c.bytes));
    AnswerTypeForm(c.typeItem, 0);
    if (c.answer) person.QueueMessageAnswer(c.answer);
    InputSpectrum(1);
    EXPECT_EQ(DialogResult, 0);
    EXPECT_EQ(person.Texts, c.texts);
    EXPECT_EQ(person.PendingForms(), 0u);
    ExpectSpectrumOneUnchanged();
  }
  // Yes takes the poor data, with the scale raised to 1.
  person.QueueFile(WriteFile("poor.sp", "0.5 0.25\n"));
  AnswerTypeForm(2, 0);
  person.QueueMessageAnswer(mrYes);
  person.QueueMessageAnswer(mrNo);  // the Poisson question
  PressOk();
  PressOk();
  InputSpectrum(1);
  EXPECT_EQ(DialogResult, 1);
  EXPECT_DOUBLE_EQ(Spectra[1]->MaxCount, 1.0);
  EXPECT_DOUBLE_EQ(Spectra[1]->Counts[1], 0.5);
}

// The widths form is tried with a bad number and then with good ones. The counts 1..200 give a
// range of 1..200 to check the bounds against.
TEST_F(SpectrumDialogs, WidthsBoundsAndBackgroundAfterTheReading) {
  std::string counts;
  for (int c = 1; c <= 200; ++c) counts += std::to_string(c) + " ";
  const std::string file = WriteFile("w.sp", counts + "\n");
  TSpectrum& s = *Spectra[1];

  // A bad number: the data read stay, nothing of the grid is stored, nothing follows.
  person.QueueFile(file);
  AnswerTypeForm(2, 0);
  // No to the Poisson question, because a text file of counts has no errors.
  person.QueueMessageAnswer(mrNo);
  person.QueueForm([](TForm& f) {
    // Row 1 is unreadable, so nothing from the grid is stored and the input ends here. No
    // calibration answer is queued and none is left pending.
    EXPECT_EQ(dynamic_cast<TForm2&>(f).Label1->Caption(), "Check width information, analysis bounds");
    EXPECT_TRUE(SetCell(f, "StringGrid1", 0, 0, "9"));
    EXPECT_TRUE(SetCell(f, "StringGrid1", 0, 1, "5x"));
    EXPECT_TRUE(SelectItem(f, "RadioGroup1", 0));
    EXPECT_TRUE(PressButton(f, "Button1"));
  });
  InputSpectrum(1);
  EXPECT_EQ(DialogResult, 0);
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_EQ(s.Last, 200);
  EXPECT_DOUBLE_EQ(s.Width0, 5.0);
  // Width0 5, DeltaWidth0 4 and BackgroundMode 3 are the values from before the form, untouched
  // because of the bad number.
  EXPECT_DOUBLE_EQ(s.DeltaWidth0, 4.0);
  EXPECT_EQ(s.BackgroundMode, 3);

  // Good values: the bounds are rounded and kept inside the data.
  person.QueueFile(file);
  AnswerTypeForm(2, 0);
  person.QueueMessageAnswer(mrNo);
  person.QueueForm([](TForm& f) {
    auto& form = dynamic_cast<TForm2&>(f);
    EXPECT_EQ(form.StringGrid2->Cell(0, 0), "Width B (chan) = ");
    EXPECT_EQ(form.RadioGroup1->ItemIndex(), 4) << "background mode 3 is item 5";
    // Rows 0..5 are Width0, DeltaWidth0, Width1, Width2 and the two analysis bounds. "3,5" is read
    // as 3.5, 10.6 rounds to 11, and 99999 is held to the data's last channel, 200. Background
    // item 0 stores -1.
    const char* values[] = {"7", "3,5", "8", "9", "10.6", "99999"};
    for (int r = 0; r < 6; ++r) EXPECT_TRUE(SetCell(f, "StringGrid1", 0, r, values[r]));
    EXPECT_TRUE(SelectItem(f, "RadioGroup1", 0));
    EXPECT_TRUE(PressButton(f, "Button1"));
  });
  PressOk();  // calibration
  InputSpectrum(1);
  EXPECT_EQ(DialogResult, 1);
  EXPECT_DOUBLE_EQ(s.Width0, 7.0);
  EXPECT_DOUBLE_EQ(s.DeltaWidth0, 3.5);
  EXPECT_DOUBLE_EQ(s.Width1, 8.0);
  EXPECT_DOUBLE_EQ(s.Width2, 9.0);
  EXPECT_EQ(s.AnalysisFirst, 11);
  EXPECT_EQ(s.AnalysisLast, 200);
  EXPECT_EQ(s.BackgroundMode, -1);
}

// A two-column angular file of 840 lines: the bounds shown end at its last channel
// and the angle step is the step of its x column, whatever the spectrum held before.
TEST_F(SpectrumDialogs, AnXyAngularFileShowsItsOwnBoundsAndStep) {
  // 840 lines with x = 10 + 0.02 * i. AnalysisLast and ChannelWidth are first set to stale values
  // that the form must not show.
  std::string text;
  for (int i = 0; i < 840; ++i) text += std::to_string(10.0 + 0.02 * i) + " " + std::to_string(30 + i % 7) + "\n";
  const std::string file = WriteFile("pattern.xy", text);
  TSpectrum& s = *Spectra[1];
  s.AnalysisLast = MaxChannels;
  s.ChannelWidth = 64;
  person.QueueFile(file);
  AnswerTypeForm(3, 1);
  person.QueueMessageAnswer(mrNo);
  person.QueueForm([](TForm& f) {
    auto& form = dynamic_cast<TForm2&>(f);
    // Rows 4 and 5 of the widths grid hold the analysis bounds.
    EXPECT_EQ(Trimmed(form.StringGrid1->Cell(0, 4)), "1");
    EXPECT_EQ(Trimmed(form.StringGrid1->Cell(0, 5)), "840");
    EXPECT_TRUE(PressButton(f, "Button1"));
  });
  // For an angular x-y file, row 2 of the calibration grid is the step of the x column (0.02) and
  // row 3 the first channel's angle (10.0). ChannelWidth then takes that step.
  person.QueueForm([](TForm& f) {
    auto& form = dynamic_cast<TForm2&>(f);
    EXPECT_EQ(form.StringGrid2->Cell(0, 2), "Angle step (deg) = ");
    double step = 0;
    EXPECT_TRUE(StrToRealLoose(form.StringGrid1->Cell(0, 2), step));
    EXPECT_NEAR(step, 0.02, 1e-9);
    double first = 0;
    EXPECT_TRUE(StrToRealLoose(form.StringGrid1->Cell(0, 3), first));
    EXPECT_NEAR(first, 10.0, 1e-9);
    EXPECT_TRUE(PressButton(f, "Button1"));
  });
  InputSpectrum(1);
  EXPECT_EQ(DialogResult, 1);
  EXPECT_EQ(s.Last, 840);
  EXPECT_EQ(s.AnalysisLast, 840);
  EXPECT_NEAR(s.ChannelWidth, 0.02, 1e-9);
}

// CheckTOFInfo is called directly. For time of flight, rows 0..3 are ChannelWidth, Delay,
// BraggAngle and FlightPath.
TEST_F(SpectrumDialogs, CalibrationDialog) {
  TSpectrum& s = *Spectra[1];
  // Time of flight: the four fields are stored.
  person.QueueForm([](TForm& f) {
    auto& form = dynamic_cast<TForm2&>(f);
    EXPECT_EQ(form.Label1->Caption(), "Check the TOF - information:");
    EXPECT_EQ(form.StringGrid2->Cell(0, 3), "Flight Path(m) =");
    EXPECT_FALSE(form.CheckListBox1->Visible());
    const char* values[] = {"32", "-2", "45", "11.5"};
    for (int r = 0; r < 4; ++r) SetCell(f, "StringGrid1", 0, r, values[r]);
    PressButton(f, "Button1");
  });
  CheckTOFInfo(1);
  EXPECT_DOUBLE_EQ(s.ChannelWidth, 32);
  EXPECT_DOUBLE_EQ(s.Delay, -2);
  EXPECT_DOUBLE_EQ(s.BraggAngle, 45);
  EXPECT_DOUBLE_EQ(s.FlightPath, 11.5);

  // A bad number stores none of them.
  person.QueueForm([](TForm& f) {
    SetCell(f, "StringGrid1", 0, 0, "16");
    SetCell(f, "StringGrid1", 0, 3, "abc");
    PressButton(f, "Button1");
  });
  CheckTOFInfo(1);
  EXPECT_EQ(DialogResult, 0);
  EXPECT_DOUBLE_EQ(s.ChannelWidth, 32);
  EXPECT_DOUBLE_EQ(s.FlightPath, 11.5);

  // Angular: zero shift, wavelength, step and the first channel's angle.
  s.Kind = 1;
  s.First = 3;
  s.X[3] = 10.0;
  person.QueueForm([](TForm& f) {
    auto& form = dynamic_cast<TForm2&>(f);
    EXPECT_EQ(form.Label1->Caption(), "Check the angular information:");
    EXPECT_EQ(form.Label2->Caption(), "Warning: the spectrum is 2theta array.");
    const char* values[] = {"0.1", "1.8", "0.05", "12"};
    for (int r = 0; r < 4; ++r) SetCell(f, "StringGrid1", 0, r, values[r]);
    PressButton(f, "Button1");
  });
  CheckTOFInfo(1);
  EXPECT_DOUBLE_EQ(s.Delay, 0.1);
  EXPECT_DOUBLE_EQ(s.Wavelength, 1.8);
  EXPECT_DOUBLE_EQ(s.ChannelWidth, 0.05);
  EXPECT_DOUBLE_EQ(s.X[3], 12.0);

  // Nothing for a spectrum of any kind, nor in the peak-analysis mode.
  s.Kind = 2;
  CheckTOFInfo(1);
  s.Kind = 0;
  MainMode = 3;
  CheckTOFInfo(1);
  // Three forms in all: the two time-of-flight ones and the angular one. Kind 2 and MainMode 3
  // showed none.
  EXPECT_EQ(person.FormCaptions.size(), 3u);
}

// Item 1 of the effective-spectrum form loads the TK4 curve without a file dialog, makes spectrum
// 0 current and sets the interval end to 1024.
TEST_F(SpectrumDialogs, EffectiveSpectrumFromTheTK4CurveOrAFile) {
  CurSpectrum = 2;
  person.QueueForm([](TForm& f) {
    EXPECT_EQ(f.Caption(), " Effective spectrum 2 input");
    EXPECT_TRUE(SelectItem(f, "RadioGroup1", 1));
    EXPECT_TRUE(PressButton(f, "Button1"));
  });
  InputSpectrum(0);
  EXPECT_EQ(DialogResult, 1);
  EXPECT_EQ(CurSpectrum, 0);
  EXPECT_EQ(Spectra[0]->FileName, "TK4-vanadium");
  EXPECT_DOUBLE_EQ(Spectra[0]->Counts[73], 163.0);
  EXPECT_EQ(InfoText.Lines[1], "Effective spectrum available");
  EXPECT_EQ(IntervalLast, 1024);

  // A file of two-byte words; the calibration is taken over from spectrum 1.
  CurSpectrum = 1;
  Spectra[1]->ChannelWidth = 16;
  Spectra[1]->FlightPath = 12;
  const std::string file = WriteFile("vana.sp", Words16(300, 50));
  // The comma operator runs SelectItem, then PressButton; neither result is checked.
  person.QueueForm([](TForm& f) { SelectItem(f, "RadioGroup1", 0), PressButton(f, "Button1"); });
  person.QueueFile(file);
  person.QueueForm([](TForm& f) {
    EXPECT_EQ(dynamic_cast<TForm2&>(f).RadioGroup1->Count(), 3) << "no x-y type";
    EXPECT_FALSE(dynamic_cast<TForm2&>(f).RadioGroup2->Visible());
    SelectItem(f, "RadioGroup1", 0);
    PressButton(f, "Button1");
  });
  person.QueueForm([](TForm& f) {
    EXPECT_TRUE(SetChecked(f, "CheckListBox1", 0, true));
    PressButton(f, "Button1");
  });
  InputSpectrum(0);
  EXPECT_EQ(DialogResult, 1);
  EXPECT_EQ(person.PendingForms(), 0u);
  const TSpectrum& e = *Spectra[0];
  EXPECT_EQ(e.FileName, file);
  EXPECT_EQ(e.FileFormat, 1);
  EXPECT_EQ(e.Last, 300);
  // Words16(300, 50) puts 51 in channel 2.
  EXPECT_DOUBLE_EQ(e.Counts[2], 51);
  EXPECT_DOUBLE_EQ(e.ChannelWidth, 16);
  EXPECT_DOUBLE_EQ(e.FlightPath, 12);
  EXPECT_DOUBLE_EQ(e.X[5], e.ChannelToD(5));
}

// The text type with option 3 reads a variance file. Error type item 1 takes each value as a
// squared error, so 4 and 16 give errors 2 and 4. Although the call passes 2, the checks find the
// variance in spectrum 1 with its counts, name and range unchanged.
TEST_F(SpectrumDialogs, VarianceWithItsErrorType) {
  const std::string file = WriteFile("run.var", "1 4 9 16\n");
  person.QueueFile(file);
  AnswerTypeForm(2, -1, {{3, true}});
  person.QueueForm([](TForm& f) {
    EXPECT_EQ(dynamic_cast<TForm2&>(f).Label1->Caption(), "Select the error type:");
    SelectItem(f, "RadioGroup1", 1);  // squared errors
    PressButton(f, "Button1");
  });
  InputSpectrum(2);
  EXPECT_EQ(DialogResult, 1);
  EXPECT_EQ(person.PendingForms(), 0u);
  EXPECT_FALSE(person.Saw("Errors=0. Make Poisson variance?")) << "the variance gave the errors";
  const TSpectrum& s = *Spectra[1];
  EXPECT_EQ(WeightMode, 1);
  EXPECT_EQ(s.VarFileName, file);
  EXPECT_EQ(s.VarFileFormat, 3);
  EXPECT_EQ(s.FileName, "/old/RUN.SPC");
  EXPECT_DOUBLE_EQ(s.Errors[2], 2.0);
  EXPECT_DOUBLE_EQ(s.Errors[4], 4.0);
  EXPECT_DOUBLE_EQ(s.Counts[2], 102.0);
  EXPECT_EQ(s.Last, 50);
  EXPECT_EQ(InfoText.Lines[1], "Variance read in");
}

// The name DUMMY reads no file: the dialogs run on the data in memory, so channel 2 keeps 102. The
// angular calibration 0, 1.54, 0.1, 20 gives X[c] = 20 + 0.1 * (c - 1), so X[11] = 21.0 and X[50]
// = 24.9.
TEST_F(SpectrumDialogs, DummyNameRunsTheDialogsOnTheDataInMemory) {
  person.QueueFile("DUMMY");
  AnswerTypeForm(0, 1);  // angular
  PressOk();
  person.QueueForm([](TForm& f) {
    const char* values[] = {"0", "1.54", "0.1", "20"};
    for (int r = 0; r < 4; ++r) SetCell(f, "StringGrid1", 0, r, values[r]);
    PressButton(f, "Button1");
  });
  InputSpectrum(1);
  EXPECT_EQ(DialogResult, 1);
  EXPECT_EQ(person.PendingForms(), 0u);
  const TSpectrum& s = *Spectra[1];
  EXPECT_EQ(s.FileName, "DUMMY");
  EXPECT_EQ(s.Kind, 1);
  EXPECT_DOUBLE_EQ(s.Counts[2], 102.0);
  // The 2theta scale from the first channel's angle and the step.
  EXPECT_DOUBLE_EQ(s.X[1], 20.0);
  EXPECT_NEAR(s.X[11], 21.0, 1e-12);
  EXPECT_NEAR(s.X[50], 24.9, 1e-12);
}

// Channel 50 is set to 32767, the largest value two bytes hold here, and the analysis interval to
// 10..12. Errors of 2 make variances of 4.
TEST_F(SpectrumDialogs, OutputOfTheCurrentSpectrum) {
  TSpectrum& s = *Spectra[1];
  s.Counts[50] = 32767;
  s.AnalysisFirst = 10;
  s.AnalysisLast = 12;
  for (int c = 1; c <= 50; ++c) s.Errors[c] = 2;
  struct Case {
    const char* what;
    int type;
    Checks checks;
    int errors;      // item of the counts/errors group
    const char* digits;
    std::string expected;  // file contents
  };
  // The expected two-byte file: channel c holds 100 + c, except channel 50, which holds 32767.
  std::string words;
  for (int c = 1; c <= 50; ++c) {
    const int v = c == 50 ? 32767 : 100 + c;
    words += static_cast<char>(v & 0xFF);
    words += static_cast<char>(v >> 8);
  }
  const Case cases[] = {
      {"two bytes at 32767", 1, {}, 0, "0", words},
      {"interval as text with 1 digit", 3, {{1, true}}, 0, "1", "110.0 111.0 112.0 \n"},
      {"variances of the interval", 3, {{1, true}}, 1, "0", "4 4 4 \n"},
      {"a bad digit count gives 0 digits", 3, {{1, true}}, 0, "2x", "110 111 112 \n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    person.Texts.clear();
    const std::string name = Path("out" + std::to_string(++n) + ".spc");
    // Button7 opens the save dialog, answered by QueueFile. The report window that follows is
    // closed by PressOk.
    person.QueueForm([&c](TForm& f) {
      EXPECT_EQ(f.Caption(), " Output of the current spectrum (1) ToF");
      EXPECT_TRUE(SelectItem(f, "RadioGroup1", c.type - 1));
      EXPECT_TRUE(SelectItem(f, "RadioGroup2", c.errors));
      EXPECT_TRUE(SetEditText(f, "Edit1", c.digits));
      for (auto [i, on] : c.checks) EXPECT_TRUE(SetChecked(f, "CheckListBox1", i, on));
      EXPECT_TRUE(PressButton(f, "Button7"));  // "Browse"
    });
    person.QueueFile(name);
    PressOk();  // the report
    OutputSpectrum();
    EXPECT_EQ(DialogResult, 1);
    EXPECT_EQ(person.PendingForms(), 0u);
    EXPECT_EQ(ReadFile(name), c.expected);
    EXPECT_EQ(InfoText.Lines[1], std::string(c.errors ? "Variance 1" : "Spectrum 1"));
    EXPECT_EQ(InfoText.Lines[2], "saved to " + name);
    EXPECT_EQ(OutputFileName, name);
    EXPECT_EQ(person.Saw("N of digits wrong= 2x"), std::string(c.digits) == "2x");
  }
  // The first output also leaves a "saved to" line in the protocol file.
  EXPECT_NE(ResultsText().find("saved to " + Path("out1.spc") + " Spectrum 1\n"), std::string::npos);

  // One more than two bytes hold: refused, no file, no report.
  s.Counts[50] = 32768;
  person.Texts.clear();
  const size_t formsShown = person.FormCaptions.size();
  person.QueueForm([](TForm& f) { SelectItem(f, "RadioGroup1", 0), PressButton(f, "Button1"); });
  person.QueueFile(Path("big.spc"));
  OutputSpectrum();
  EXPECT_EQ(DialogResult, 0);
  EXPECT_FALSE(std::filesystem::exists(Path("big.spc")));
  EXPECT_EQ(person.Texts,
            std::vector<std::string>{"Can not save spectrum as 2 byte data, max=                     32768"});
  EXPECT_EQ(person.FormCaptions.size(), formsShown + 1) << "no report window";

  // Cancel in the save dialog writes nothing.
  person.QueueForm([](TForm& f) { PressButton(f, "Button1"); });
  person.QueueFile(std::nullopt);
  OutputSpectrum();
  EXPECT_EQ(DialogResult, 0);
  EXPECT_FALSE(std::filesystem::exists(Path("big.spc")));

  // A missing spectrum: only the message.
  Spectra[3]->Loaded = false;
  CurSpectrum = 3;
  person.Texts.clear();
  OutputSpectrum();
  EXPECT_EQ(person.Texts, std::vector<std::string>{"No spectrum 3"});
}

// 4500 channels are listed in pages of at most 2000 lines: 2000, 2000, 500. The second page starts
// at channel 2001.
TEST_F(SpectrumDialogs, ListingInPagesOf2000Lines) {
  TSpectrum& s = *Spectra[1];
  s.Last = 4500;
  for (int c = 1; c <= 4500; ++c) s.Counts[c] = 1000;
  s.FindMinMax();
  std::vector<int> pages;
  auto page = [&](TForm& f) {
    auto& form = dynamic_cast<TForm2&>(f);
    EXPECT_EQ(f.Caption(), " Spectrum 1 /old/RUN.SPC");
    EXPECT_EQ(form.Label1->Caption(), " Channel     X-value             Counts        Error");
    pages.push_back(form.ListBox1->Count());
    if (pages.size() == 2) {
      EXPECT_EQ(form.ListBox1->Item(0), SpectrumListingLine(s, 2001, 0));
    }
  };
  for (int i = 0; i < 3; ++i) person.QueueForm([&](TForm& f) { page(f), PressButton(f, "Button1"); });
  ShowSpectrum();
  EXPECT_EQ(pages, (std::vector<int>{2000, 2000, 500}));
  EXPECT_EQ(DialogResult, 1);

  pages.clear();
  // Button2 on the first page stops the listing, so the second queued answer is left pending.
  person.QueueForm([&](TForm& f) { page(f), PressButton(f, "Button2"); });
  person.QueueForm([&](TForm& f) { page(f), PressButton(f, "Button1"); });
  ShowSpectrum();
  EXPECT_EQ(pages, std::vector<int>{2000}) << "Cancel stops";
  EXPECT_EQ(person.PendingForms(), 1u);
}

// With every FitPending flag set, the command refuses with a message. Once they are cleared, the
// fit curve is written into the chosen target.
TEST_F(SpectrumDialogs, FitToASeparateSpectrum) {
  FitPending.fill(true);
  MakeFitSpectrum();
  EXPECT_EQ(DialogResult, 0);
  EXPECT_TRUE(person.Saw("No fitting has been performed"));

  FitPending.fill(false);
  MainMode = 0;
  Spectra[1]->AnalysisFirst = 5;
  Spectra[1]->AnalysisLast = 8;
  IntervalFirst = 5;
  std::vector<int> points;
  // The stub returns 1000 * target + channel, so the values show which spectrum and channel were
  // asked for. `point` counts 1..4 over channels 5..8.
  SetFitCurveFunction(0, [&](int target, int channel, int point) {
    points.push_back(point);
    return 1000.0 * target + channel;
  });
  // Item 2 picks spectrum 3 over the default "next spectrum" item 1.
  person.QueueForm([](TForm& f) {
    EXPECT_EQ(dynamic_cast<TForm2&>(f).RadioGroup1->ItemIndex(), 1) << "default: the next spectrum";
    SelectItem(f, "RadioGroup1", 2);
    PressButton(f, "Button1");
  });
  MakeFitSpectrum();
  // The stub captures the local `points`, so it is removed before the test returns.
  SetFitCurveFunction(0, nullptr);
  EXPECT_EQ(DialogResult, 1);
  const TSpectrum& t = *Spectra[3];
  EXPECT_EQ(t.FileName, "/old/RUN.SPC");
  // Channels outside 5..8 are copied from spectrum 1; inside, they hold 3000 + channel.
  EXPECT_DOUBLE_EQ(t.Counts[4], 104.0) << "outside the interval: the copied data";
  EXPECT_DOUBLE_EQ(t.Counts[5], 3005.0);
  EXPECT_DOUBLE_EQ(t.Counts[8], 3008.0);
  EXPECT_DOUBLE_EQ(t.MaxCount, 3008.0);
  EXPECT_EQ(points, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(ErrMsg, "  Fit -> spectrum 3");
}

}  // namespace
