#include "core/ui/text_window.h"

#include <algorithm>
#include <memory>

#include "core/common.h"
#include "core/ui/dialog_form.h"

TForm3* Form3 = nullptr;

namespace {

TForm3& TextForm() { return FormOrOwn(Form3); }

}  // namespace

TForm3::TForm3() : TForm("Form3") {
  Memo1 = Add<TMemo>("Memo1");
  Label1 = Add<TLabel>("Label1");
  Button1 = Add<TButton>("Button1");
  ListBox1 = Add<TListBox>("ListBox1");
  for (const auto& control : Controls()) control->Hide();
  Button1->OnClick = [this] {
    SetModalResult(mrOk);
    Close();
  };
}

void ShowTextForm(int left, int width, int height, int mode) {
  TForm3& form = TextForm();
  if (form.Visible() && !form.Modal()) form.Close();
  form.SetBounds(ScaleToForm(left), 0, ScaleToForm(width), ScaleToForm(height));
  KeepFormOnScreen(form);
  form.SetColor(clGreen);
  form.Memo1->Hide();
  form.ListBox1->Hide();
  form.Label1->Hide();
  // The form's place on the screen is not the memo's place on the form: a window
  // shown away from the left edge keeps its text inside.
  if (mode == 1) SetupMemo(form.Memo1, 5, width - 20);
  if (mode == 2) SetupListBox(form.ListBox1, 5, 0, width - 20, 360);
  SetupButton(form.Button1, (width - 75) / 2, 390, 70, 20, "OK");
}

void ShowTextInForm3(const std::string& text) {
  ShowTextForm(250, 350, 450, 0);
  SetupLabel(TextForm().Label1, 5, 70, LabelColor, clWhite, text);
  TextForm().ShowModal();
}

void ShowTextTable(int more) {
  TForm3& form = TextForm();
  ShowTextForm(0, 590, 450, 1);
  const int count = std::clamp(HelpLineCount, 0, MaxHelpLines);
  // Set as one text, so that the page opens at its first line.
  form.Memo1->SetLines({HelpLines.begin() + 1, HelpLines.begin() + 1 + count});
  form.Button1->SetDefault(true);
  form.Label1->Hide();
  if (more == 1) SetupLabel(form.Label1, 330, 393, LabelColor, clWhite, " To be continued ");
  form.ShowModal();
  IoOK = true;
  if (Form2) {
    Form2->Button1->Show();
    Form2->Button2->Show();
    Form2->Button3->Show();
  }
}
