export interface PasswordStrength {
  score: 0 | 1 | 2 | 3 | 4;
  label: 'Empty' | 'Weak' | 'Medium' | 'Strong' | 'Very Strong';
  colour: string;
}

// Lengths are counted in UTF-16 code units, as the page's strings count them.
export function passwordStrength(password: string): PasswordStrength {
  if (password.length === 0) return { score: 0, label: 'Empty', colour: 'text-muted' };
  let points = 0;
  if (password.length >= 8) points += 1;
  if (password.length >= 12) points += 1;
  if (/[a-z]/.test(password) && /[A-Z]/.test(password)) points += 1;
  if (/[0-9]/.test(password)) points += 1;
  if (/[^A-Za-z0-9]/.test(password)) points += 1;
  if (points <= 1) return { score: 1, label: 'Weak', colour: 'status-crit' };
  if (points <= 3) return { score: 2, label: 'Medium', colour: 'status-warn' };
  if (points === 4) return { score: 3, label: 'Strong', colour: 'accent' };
  return { score: 4, label: 'Very Strong', colour: 'status-ok' };
}

export interface PasswordForm {
  username: string;
  newPassword: string;
  confirmation: string;
  submitting: boolean;
}

export const MIN_PASSWORD_LENGTH = 4;

export function passwordsMatch(form: Pick<PasswordForm, 'newPassword' | 'confirmation'>): boolean {
  return form.newPassword.length > 0 && form.newPassword === form.confirmation;
}

export function passwordsMismatch(form: Pick<PasswordForm, 'newPassword' | 'confirmation'>): boolean {
  return form.confirmation.length > 0 && form.confirmation !== form.newPassword;
}

export function canSubmitPassword(form: PasswordForm): boolean {
  return (
    form.username.trim().length > 0 &&
    form.newPassword.length >= MIN_PASSWORD_LENGTH &&
    passwordsMatch(form) &&
    !form.submitting
  );
}

// The saved credentials are only ever updated for the account the server logs in with.
export function showsUpdateCheckbox(username: string, serverUsername: string): boolean {
  return username.trim() === serverUsername;
}
