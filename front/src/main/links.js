// Build-time addresses of the maker's pages and the feedback mailbox. The placeholders resolve
// nowhere; a release build sets the real ones here.
export const feedbackAddress = 'ideas@ostrolune.invalid';
export const privacyUrl = 'https://ostrolune.invalid/privacy';
export const termsUrl = 'https://ostrolune.invalid/terms';
export const licencesUrl = 'https://ostrolune.invalid/licences';
