// What a failed call says, as the window shows it.

// A rejected call carries the plain message; anything else is shown by its text form.
export function errorText(error: unknown): string {
  return typeof error === 'string'
    ? error
    : error instanceof Error
      ? `Error: ${error.message}`
      : String(error);
}

// The framework's answer for a command that is not built yet.
export function isCommandNotFound(error: unknown, command: string): boolean {
  return error === `Command ${command} not found`;
}
