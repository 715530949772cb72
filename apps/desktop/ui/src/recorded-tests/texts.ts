// The Tests panel's texts join the dictionaries when the panel's code loads.
import { testsEn, testsEs, type TestsTextKey } from "../i18n/tests";
import { addTexts, t, type TextParams } from "../i18n/translate";

addTexts({ en: testsEn, es: testsEs });

export const tt = (key: TestsTextKey, params?: TextParams): string => t(key, params);
